// sim-cpu-probe: how much CPU the simulator burns while it takes a 4 MB image
// with its timing model on. Starts esp32c3-sim, syncs at 115200, switches
// the chip and its own port to the target rate, writes a firmware-like image
// compressed in ROM-sized blocks, checks the MD5, and reads the simulator's
// user+system time from /proc around the transfer.
//
//   sim-cpu-probe [--baud N] [--block BYTES] [--sim PATH]

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include "simclient/rom_client.h"

namespace {

using Clock = std::chrono::steady_clock;
using simclient::Bytes;

constexpr std::size_t kImageSize = 4 * 1024 * 1024;

// What the command line can change. The default simulator path is a macro set by the build.
struct ProbeSettings {
    std::uint32_t baud = 1'500'000;
    std::size_t blockSize = 1024;
    std::string simulator = ESP32C3_SIM_EXECUTABLE;
};

// 4 KB runs of instruction-like words, string tables, incompressible data and
// 0xFF padding, in proportions that compress about as well as an application
// image does.
Bytes firmwareLikeImage()
{
    // A fixed seed gives the same image on each run, so the CPU figures of two runs can be
    // compared.
    std::mt19937 random(20240521);
    // Code runs draw from this small pool, so words repeat and the compressor finds matches.
    std::vector<std::uint32_t> instructions(512);
    for (auto& word : instructions)
        word = random();
    const std::vector<std::string> vocabulary{"wifi ", "error: ", "timeout ", "config ", "%d ", "task ", "0x%08x ",
                                              "nvs ", "partition ", "heap ", "\n", "esp_", "init ", "failed "};
    Bytes image;
    image.reserve(kImageSize);
    while (image.size() < kImageSize) {
        // One draw decides a whole 4 KB run: 9 in 20 are instructions, 5 random data, 3 strings
        // and 3 padding.
        const auto kind = random() % 20;
        const std::size_t end = image.size() + 4096;
        while (image.size() < end) {
            if (kind < 9) {
                // About one word in four gets its low byte changed, which breaks up the exact
                // repeats.
                const std::uint32_t word = instructions[random() % instructions.size()] ^ (random() % 4 == 0 ? random() & 0xFF : 0);
                for (int i = 0; i < 4; ++i)
                    image.push_back(static_cast<std::uint8_t>(word >> (8 * i)));
            } else if (kind < 14) {
                image.push_back(static_cast<std::uint8_t>(random()));
            } else if (kind < 17) {
                const std::string& text = vocabulary[random() % vocabulary.size()];
                image.insert(image.end(), text.begin(), text.end());
            } else {
                image.push_back(0xFF);
            }
        }
        // A string can run past the end of its run: 10 bytes added at 4090 reach 4100, and this
        // cuts them back to 4096.
        image.resize(end);
    }
    image.resize(kImageSize);
    return image;
}

// User plus system time the process has used so far, or 0 when its stat file cannot be read.
double cpuSecondsOf(pid_t pid)
{
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    // The process name stands in parentheses and may itself hold spaces or a ')', so fields are
    // counted from the last one. Two characters further on is field 3.
    const auto afterName = text.rfind(')');
    if (afterName == std::string::npos)
        return 0;
    std::istringstream fields(text.substr(afterName + 2));
    std::string field;
    unsigned long long user = 0, system = 0;
    // Fields 3..13 come before utime (14) and stime (15).
    for (int index = 3; index <= 15 && fields >> field; ++index) {
        if (index == 14)
            user = std::stoull(field);
        if (index == 15)
            system = std::stoull(field);
    }
    // The kernel counts in clock ticks: at 100 ticks a second, 150 ticks are 1.5 s.
    return static_cast<double>(user + system) / static_cast<double>(sysconf(_SC_CLK_TCK));
}

struct Child {
    pid_t pid = -1;
    std::string devicePath;
};

// Starts the simulator with its standard output on a pipe and waits for its first line, the device
// path. The caller has to stop and reap the child.
Child startSimulator(const std::string& executable, const std::string& flashFile)
{
    int output[2];
    if (pipe(output) != 0)
        throw std::runtime_error("pipe failed");
    const pid_t pid = fork();
    if (pid == 0) {
        dup2(output[1], STDOUT_FILENO);
        ::close(output[0]);
        ::close(output[1]);
        execl(executable.c_str(), executable.c_str(), "--flash", flashFile.c_str(), static_cast<char*>(nullptr));
        // Reached only if execl failed. _exit leaves the parent's copied stdio buffers unflushed;
        // the pipe then closes and the parent gets an empty line.
        _exit(127);
    }
    ::close(output[1]);
    // The parent has closed its own write end, so a child that dies ends this loop with end of
    // file and does not leave it waiting.
    std::string line;
    char c = 0;
    while (::read(output[0], &c, 1) == 1 && c != '\n')
        line.push_back(c);
    ::close(output[0]);
    if (line.empty())
        throw std::runtime_error("the simulator printed no device path");
    return {pid, line};
}

// Options come in pairs of name and value. An unknown name or a value that is no number throws,
// and main turns that into exit code 2.
ProbeSettings parseArguments(int argc, char** argv)
{
    ProbeSettings settings;
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string_view option = argv[i];
        if (option == "--baud")
            settings.baud = static_cast<std::uint32_t>(std::stoul(argv[i + 1]));
        else if (option == "--block")
            settings.blockSize = std::stoul(argv[i + 1]);
        else if (option == "--sim")
            settings.simulator = argv[i + 1];
        else
            throw std::runtime_error("usage: sim-cpu-probe [--baud N] [--block BYTES] [--sim PATH]");
    }
    return settings;
}

int probe(const ProbeSettings& settings)
{
    // mkdtemp writes the chosen name over the X's, so this has to be a writable array.
    char directory[] = "/tmp/sim-cpu-probe-XXXXXX";
    if (!mkdtemp(directory))
        throw std::runtime_error("mkdtemp failed");
    const std::string flashFile = std::string(directory) + "/flash.bin";
    const Child child = startSimulator(settings.simulator, flashFile);

    const Bytes image = firmwareLikeImage();
    // Needed only for the report and the line time below; writeCompressed is given the plain
    // image.
    const std::size_t compressedSize = simclient::zlibCompress(image).size();
    std::printf("image: %zu bytes, compressed %zu bytes (%.1f %%), %zu-byte blocks, %u baud\n", image.size(),
                compressedSize, 100.0 * static_cast<double>(compressedSize) / static_cast<double>(image.size()),
                settings.blockSize, settings.baud);

    simclient::RomClient client(child.devicePath);
    client.readUntil("waiting for download", std::chrono::seconds(5));
    // From here each step runs only if those before it succeeded, while the cleanup further down
    // runs either way.
    bool ok = client.sync().has_value();
    // SYNC is answered more than once. The pause lets the extra replies arrive so the flush can
    // drop them before the next command.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    client.flushInput();
    // 0x0D attaches the SPI flash, which has to happen before it is written; 0x0F then changes the
    // chip's baud rate.
    ok = ok && client.command(0x0D, simclient::words({0, 0})).has_value();
    ok = ok && client.command(0x0F, simclient::words({settings.baud, 0})).has_value();
    // The chip listens at the new rate only; the host's port must follow.
    ok = ok && client.setBaud(settings.baud);
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    client.flushInput();

    // Sampled after start-up and sync, so the difference covers only the transfer and the MD5
    // request.
    const double cpuBefore = cpuSecondsOf(child.pid);
    const auto wallBefore = Clock::now();
    ok = ok && client.writeCompressed(0, image, settings.blockSize, std::chrono::seconds(10));
    const auto md5 = ok ? client.flashMd5(0, kImageSize, std::chrono::seconds(60)) : std::nullopt;
    const double wall = std::chrono::duration<double>(Clock::now() - wallBefore).count();
    // Has to be read before the child is reaped, since its /proc entry goes away then.
    const double cpu = cpuSecondsOf(child.pid) - cpuBefore;

    kill(child.pid, SIGTERM);
    int status = 0;
    rusage usage{};
    // Reaps the child and also returns its CPU use over its whole life, start-up included.
    wait4(child.pid, &status, 0, &usage);
    // The file goes first, because rmdir removes only an empty directory.
    std::remove(flashFile.c_str());
    ::rmdir(directory);

    // Tested after the cleanup, so a failed write leaves neither the child nor the temporary
    // directory behind.
    if (!ok || !md5) {
        std::fprintf(stderr, "sim-cpu-probe: the write did not complete\n");
        return 1;
    }
    // The time the model alone accounts for: line time of the compressed
    // stream plus a 4 MB erase (64 KB blocks) and 16384 page programs.
    const double lineSeconds = static_cast<double>(compressedSize) * 10.0 / settings.baud;
    // 64 erases at 0.150 s make 9.6 s, and 16384 page programs at 0.7 ms about 11.5 s, so some
    // 21.1 s together.
    const double flashSeconds = 64 * 0.150 + 16384 * 0.0007;
    std::printf("transfer: %.2f s wall (model floor %.2f s line + %.2f s flash)\n", wall, lineSeconds, flashSeconds);
    std::printf("simulator CPU during transfer: %.3f s = %.2f %% of one core\n", cpu, 100.0 * cpu / wall);
    std::printf("simulator CPU whole run: %.3f s user + %.3f s system, exit status %d\n",
                static_cast<double>(usage.ru_utime.tv_sec) + static_cast<double>(usage.ru_utime.tv_usec) / 1e6,
                static_cast<double>(usage.ru_stime.tv_sec) + static_cast<double>(usage.ru_stime.tv_usec) / 1e6,
                WIFEXITED(status) ? WEXITSTATUS(status) : -1);
    return 0;
}

} // namespace

// Exit code 0 means measured, 1 that the write did not complete, and 2 an exception, bad arguments
// included.
int main(int argc, char** argv)
{
    try {
        return probe(parseArguments(argc, argv));
    } catch (const std::exception& error) {
        std::fprintf(stderr, "sim-cpu-probe: %s\n", error.what());
        return 2;
    }
}
