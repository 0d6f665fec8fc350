#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>

namespace esp32c3sim {

// The chip's 4 MiB SPI NOR flash, memory-mapped onto a file so that tests can
// read what was written while the simulator still runs. Programming follows
// NOR rules: it can only clear bits, so writing unerased flash shows up as
// corrupted data, as it would on the part.
class FlashMemory {
public:
    static constexpr std::size_t kSize = 4 * 1024 * 1024;
    static constexpr std::uint32_t kSectorSize = 0x1000;

    // Starts erased (all 0xFF) unless `initialContents` names a file, which is
    // copied to the start of the flash. Throws std::runtime_error.
    FlashMemory(const std::filesystem::path& backingFile,
                const std::optional<std::filesystem::path>& initialContents);
    ~FlashMemory();
    FlashMemory(const FlashMemory&) = delete;
    FlashMemory& operator=(const FlashMemory&) = delete;

    static bool contains(std::uint64_t offset, std::uint64_t length)
    {
        return offset <= kSize && length <= kSize - offset;
    }

    void erase(std::uint32_t offset, std::uint32_t length);
    void program(std::uint32_t offset, std::span<const std::uint8_t> data);
    std::span<const std::uint8_t> read(std::uint32_t offset, std::uint32_t length) const;

    // Pushes the mapping to the file.
    void sync();

private:
    int fd_ = -1;
    std::uint8_t* bytes_ = nullptr;
};

} // namespace esp32c3sim
