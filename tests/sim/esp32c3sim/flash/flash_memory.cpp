/*
 * Keeps the flash as a shared mapping of a file: the constructor opens, sizes, maps and fills it,
 * and the destructor flushes and releases it. Erase, program and read work directly on the mapped
 * bytes, and each throws std::out_of_range before touching any if the range leaves the chip.
 */
#include "esp32c3sim/flash/flash_memory.h"

#include <cerrno>
#include <cstring>
#include <fstream>
#include <stdexcept>
#include <string>

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

namespace esp32c3sim {

namespace {

[[noreturn]] void throwSystemError(const std::string& what, const std::filesystem::path& path)
{
    throw std::runtime_error(what + " " + path.string() + ": " + std::strerror(errno));
}

void copyInitialContents(const std::filesystem::path& path, std::uint8_t* flash)
{
    std::ifstream in(path, std::ios::binary);
    if (!in)
        throw std::runtime_error("cannot open initial flash contents " + path.string());
    in.read(reinterpret_cast<char*>(flash), static_cast<std::streamsize>(FlashMemory::kSize));
    // A shorter file is fine and leaves the rest erased. Only when the full size was read does
    // peek() look for one byte too many.
    if (in.gcount() == static_cast<std::streamsize>(FlashMemory::kSize) && in.peek() != EOF)
        throw std::runtime_error("initial flash contents " + path.string() + " are larger than 4 MiB");
}

} // namespace

FlashMemory::FlashMemory(const std::filesystem::path& backingFile,
                         const std::optional<std::filesystem::path>& initialContents)
{
    fd_ = ::open(backingFile.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    if (fd_ < 0)
        throwSystemError("cannot open flash file", backingFile);
    // The file must have its full size before it is used through the mapping: touching a page
    // beyond its end raises SIGBUS.
    if (::ftruncate(fd_, static_cast<off_t>(kSize)) != 0) {
        ::close(fd_);
        throwSystemError("cannot size flash file", backingFile);
    }
    void* mapping = ::mmap(nullptr, kSize, PROT_READ | PROT_WRITE, MAP_SHARED, fd_, 0);
    if (mapping == MAP_FAILED) {
        ::close(fd_);
        throwSystemError("cannot map flash file", backingFile);
    }
    bytes_ = static_cast<std::uint8_t*>(mapping);
    // The file may hold an earlier run's bytes, or zeros where it was just extended, and neither
    // is erased flash.
    std::memset(bytes_, 0xFF, kSize);
    // The destructor does not run when a constructor throws, so the mapping and the descriptor are
    // released here.
    try {
        if (initialContents)
            copyInitialContents(*initialContents, bytes_);
    } catch (...) {
        ::munmap(bytes_, kSize);
        ::close(fd_);
        throw;
    }
}

FlashMemory::~FlashMemory()
{
    sync();
    ::munmap(bytes_, kSize);
    ::close(fd_);
}

void FlashMemory::erase(std::uint32_t offset, std::uint32_t length)
{
    if (!contains(offset, length))
        throw std::out_of_range("flash erase outside the chip");
    std::memset(bytes_ + offset, 0xFF, length);
}

void FlashMemory::program(std::uint32_t offset, std::span<const std::uint8_t> data)
{
    if (!contains(offset, data.size()))
        throw std::out_of_range("flash program outside the chip");
    std::uint8_t* target = bytes_ + offset;
    // Old 0xF0 programmed with 0x3C leaves 0x30.
    for (std::size_t i = 0; i < data.size(); ++i)
        target[i] &= data[i];
}

std::span<const std::uint8_t> FlashMemory::read(std::uint32_t offset, std::uint32_t length) const
{
    if (!contains(offset, length))
        throw std::out_of_range("flash read outside the chip");
    // A view, not a copy: later erases and programs show through it, and it dies with this object.
    return {bytes_ + offset, length};
}

void FlashMemory::sync()
{
    ::msync(bytes_, kSize, MS_SYNC);
}

} // namespace esp32c3sim
