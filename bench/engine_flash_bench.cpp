// Flash time of the engine against the simulated chip with its timing on, at
// 1500000 baud, through our RAM flasher and through the ROM loader, each
// beside the model's bound for its own path. The time runs from the flasher's
// upload (stub path) or from the start of the image's write (ROM path) to the
// MD5 check's answer; the image is compressed meanwhile, from the moment it
// is loaded.
//
// ROM path bound: the ROM receives a block, then inflates and programs it,
// then answers, so line and flash add up: the bytes that crossed the line
// (both directions, 10 bits each), the modelled erase and program time, and
// the line latency once per round trip, then the MD5 check's read and hash.
// Stub path bound: the flasher's upload (its bytes and round trips), then the
// larger of the two sides that overlap, each with the part of the other that
// it cannot overlap, then the MD5 check:
//   upload + max(line + last block's write, max(erase, first block's reception) + program) + MD5
// The line cannot carry anything while the last block is written, nor the
// flash program anything before the first block is in; it erases from the
// BEGIN on, though, so the first block's reception costs only where it
// outlasts the erases. Adding both ends to the larger side would count the
// last block's programming twice where the flash is the slower side.
// The stub reads each sector or block ahead of its erase and erases only
// where a byte is not 0xFF: the erase in both bounds is that blank check's
// read (to the first byte that is not blank) plus the erases it leaves, for
// the flash as it was before the write. The "blank" table writes the same
// image to an erased chip and to one holding other data in every sector.
// Then the same over the chip's own USB port (the simulated chip's
// USB-Serial/JTAG mode, USB full speed): each path beside erase plus program,
// which bounds a write on that link.
// The noisy-line table: the stub path on a line that turns bad mid-write
// and on one that flips bits at every rate, each against the clean line,
// the mean over several seeds of where the bits flip.
// The start-up table: the flasher's modelled start-up on the flash, by maker.

#include "base/console.h"
#include "bench_flash_setup.h"
#include "esp32c3sim/flash/flash_chip_model.h"
#include "esp32c3sim/flash/flash_memory.h"
#include "esp32c3sim/flash/flash_timing.h"
#include "esp32c3sim/flash/md5_timing.h"
#include "esp32c3sim/flasher/stub_startup.h"
#include "esp32c3sim/line/uart_pacer.h"
#include "esp32c3sim/simulator.h"
#include "firmware_like_image.h"
#include "link/serial_link.h"
#include "reflash_cases.h"
#include "sim_board_link.h"
#include "write/write_flash.h"
#include "write/zlib_stream.h"

#include <QCoreApplication>
#include <QRandomGenerator>
#include <QTemporaryDir>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <vector>

namespace {

using benchsetup::kBaud;
constexpr qsizetype kImageSize = 1 << 20;

struct Image {
    const char* name;
    QByteArray bytes;
};

Image randomImage()
{
    QByteArray bytes(kImageSize, Qt::Uninitialized);
    QRandomGenerator(1).fillRange(reinterpret_cast<quint32*>(bytes.data()), kImageSize / 4);
    return {"random", bytes};
}

Image firmwareImage()
{
    return {"firmware", benchsetup::firmwareLikeImage(kImageSize)};
}

// Highly compressible: repeated strings and tables, about 13:1.
Image compressibleImage()
{
    QByteArray bytes;
    for (int i = 0; bytes.size() < kImageSize; ++i)
        bytes += QByteArray("ESP32-C3 firmware block ") + QByteArray::number(i % 97) + '\0' + QByteArray(12, char(i & 0x3F));
    bytes.truncate(kImageSize);
    return {"compressible", bytes};
}

double seconds(std::chrono::nanoseconds duration)
{
    return std::chrono::duration<double>(duration).count();
}

// Over the chip's own USB port (USB-Serial/JTAG) the simulated chip moves
// bytes at USB full speed whatever the baud.
double byteSeconds(bool usb)
{
    return usb ? 1.0 / esp32c3sim::UartPacer::kUsbFullSpeedBytesPerSecond : 10.0 / kBaud;
}

double lineSeconds(const engine::LinkCounters& wire, int latencyMs, bool usb = false)
{
    return static_cast<double>(wire.bytesWritten + wire.bytesRead) * byteSeconds(usb)
        + static_cast<double>(wire.commands) * latencyMs / 1000.0;
}

// What the last block of the stream inflates to, with the block size used.
std::uint64_t lastBlockInflated(const QByteArray& image, std::uint32_t blockSize)
{
    const QByteArray compressed = engine::compressLevel9(image);
    engine::InflateCounter inflater;
    std::uint64_t last = 0;
    for (qsizetype at = 0; at < compressed.size(); at += blockSize)
        last = inflater.feed(QByteArrayView(compressed).sliced(at, std::min<qsizetype>(blockSize, compressed.size() - at)));
    return last;
}

struct Result {
    double measured = 0;
    double bound = 0;
    double upload = 0; // the flasher's upload, MEM_BEGIN to its greeting
};

// What the flash holds before the write: erased, as a new board's, or other
// data in every sector.
enum class Before { Erased, OtherData };

QByteArray flashBefore(Before before)
{
    QByteArray flash(esp32c3sim::FlashMemory::kSize, '\xFF');
    if (before == Before::OtherData)
        QRandomGenerator(99).fillRange(reinterpret_cast<quint32*>(flash.data()), flash.size() / 4);
    return flash;
}

// The erase side of the stub's write: the blank check's reads and the
// erases it leaves, over what the flash held.
double stubEraseSeconds(const QByteArray& before, std::uint32_t address, std::uint32_t size)
{
    const esp32c3sim::NorFlashTimings timings;
    const esp32c3sim::FlashTimingModel flash(timings);
    double total = 0;
    for (const auto& operation : flash.eraseOperations(address, size)) {
        const QByteArrayView region = QByteArrayView(before).sliced(operation.address, operation.length);
        const auto first = std::find_if(region.begin(), region.end(), [](char byte) { return byte != '\xFF'; });
        const bool blank = first == region.end();
        const auto read = blank ? region.size() : ((first - region.begin()) / 256 + 1) * 256;
        total += seconds(timings.readPerByte * read) + (blank ? 0.0 : seconds(operation.duration));
    }
    return total;
}

std::optional<Result> runCase(const Image& image, bool throughStub, int latencyMs, bool usb = false,
    Before before = Before::Erased, const esp32c3sim::FaultPlan& faults = {})
{
    QTemporaryDir dir;
    const QString imagePath = dir.filePath(QStringLiteral("image.bin"));
    const QString initialPath = dir.filePath(QStringLiteral("before.bin"));
    const QByteArray flashContent = flashBefore(before);
    if (!benchsetup::writeFile(imagePath, image.bytes) || !benchsetup::writeFile(initialPath, flashContent))
        return std::nullopt;

    esp32c3sim::SimOptions options;
    options.flashFile = dir.filePath(QStringLiteral("flash.bin")).toStdString();
    options.initialFlash = initialPath.toStdString();
    options.timing = true;
    options.latency = std::chrono::milliseconds(latencyMs);
    options.usbSerialJtag = usb;
    options.faults = faults;
    esp32c3sim::Simulator sim(options);
    sim.start();

    engine::WriteFlashArgs args = benchsetup::profileArgs(QString::fromStdString(sim.devicePath()), imagePath);
    args.noStub = !throughStub;
    args.noSkip = true; // a plain write; re-flashing has its own cases

    engine::WriteFlashOptions writeOptions;
    engine::ImageWriteStats stats;
    engine::FlasherStats flasher;
    writeOptions.onImageWritten = [&](const engine::ImageWriteStats& s) { stats = s; };
    writeOptions.onFlasherStarted = [&](const engine::FlasherStats& s) { flasher = s; };
    const engine::Console quiet({[](const QString&) {}, [](const QString&) {}}, engine::Verbosity::Normal);
    try {
        // Over USB the board must say so: the engine then leaves the rate alone.
        using Wiring = enginetest::SimBoard::Wiring;
        enginetest::SimBoard board(sim, {usb ? Wiring::UsbSerialJtag : Wiring::NoModemLines, std::nullopt});
        engine::writeFlash(args, quiet, board.opener(), writeOptions);
    } catch (const std::exception& error) {
        std::printf("%s: %s\n", image.name, error.what());
        return std::nullopt;
    }
    if (throughStub && !flasher.running) {
        std::printf("%s: the flasher did not start\n", image.name);
        return std::nullopt;
    }

    const esp32c3sim::FlashTimingModel flash;
    const auto size = static_cast<std::uint32_t>(stats.size);
    const double erase = throughStub ? stubEraseSeconds(flashContent, stats.address, (size + 0xFFF) & ~0xFFFu)
                                     : seconds(flash.eraseTime(stats.address, (size + 0xFFF) & ~0xFFFu));
    const double program = seconds(flash.programTime(stats.address, size));
    const double line = lineSeconds(stats.wire, latencyMs, usb);
    // The MD5 check reads and hashes the image after everything else.
    const auto md5Timing = throughStub ? esp32c3sim::Md5Timing::ourFlasher() : esp32c3sim::Md5Timing{};
    const double md5 = seconds(md5Timing.duration(size));
    if (usb) // the flash bounds the write on this link: erase plus program
        return Result{throughStub ? flasher.uploadSeconds + stats.seconds : stats.seconds, std::max(line, erase + program) + md5,
            flasher.uploadSeconds};
    if (!throughStub)
        return Result{stats.seconds, line + erase + program + md5, 0};

    const std::uint32_t block = stats.upload.blockSize;
    const double firstReception = static_cast<double>(std::min<qsizetype>(block, stats.upload.compressedSize)) * 10.0 / kBaud;
    const std::uint64_t lastInflated = lastBlockInflated(image.bytes, block);
    const double lastWrite = seconds(flash.programTime(static_cast<std::uint32_t>(stats.address + size - lastInflated),
        static_cast<std::uint32_t>(lastInflated)));
    const double upload = lineSeconds(flasher.wire, latencyMs);
    const double bound = upload + std::max(line + lastWrite, std::max(erase, firstReception) + program) + md5;
    return Result{flasher.uploadSeconds + stats.seconds, bound, flasher.uploadSeconds};
}

// The fastest of a few runs: the simulated chip paces its line by sleeping,
// and a wake-up that comes late on a busy machine is line time lost.
std::optional<Result> fastestCase(const Image& image, bool throughStub, int latencyMs, int runs, bool usb = false,
    Before before = Before::Erased, const esp32c3sim::FaultPlan& faults = {})
{
    std::optional<Result> fastest;
    for (int run = 0; run < runs; ++run) {
        const auto result = runCase(image, throughStub, latencyMs, usb, before, faults);
        if (!result)
            return std::nullopt;
        if (!fastest || result->measured < fastest->measured)
            fastest = result;
    }
    return fastest;
}

// The stub path on an erased chip and on one holding other data.
bool runBlankCheckTable(const std::vector<Image>& images, int runs)
{
    std::printf("\nStub path, 0 ms latency, the flash before the write erased or holding other data:\n\n");
    std::printf("| image        | flash before | stub      | its bound | ratio |\n");
    std::printf("|--------------|--------------|-----------|-----------|-------|\n");
    bool allRan = true;
    for (const Image& image : images) {
        for (const Before before : {Before::Erased, Before::OtherData}) {
            const auto stub = fastestCase(image, true, 0, runs, false, before);
            if (!stub) {
                allRan = false;
                continue;
            }
            std::printf("| %-12s | %-12s | %7.3f s | %7.3f s | %5.3f |\n", image.name,
                before == Before::Erased ? "erased" : "other data", stub->measured, stub->bound, stub->measured / stub->bound);
            std::fflush(stdout);
        }
    }
    return allRan;
}

// The stub path on a line that turns bad in the middle of the write (bits
// flip above 921600 from the 200,000th byte on, one in 1024 bytes) and on a
// noisy cable (one flipped bit in 4096 bytes at every rate), each beside the
// same image on a clean line, on an erased chip (the line is the slower side)
// and on one holding other data (the erases hide part of the line).
// Where a bit flips follows every byte sent before it, so one more request
// moves every later flip, and a single lost reply to a large block can
// decide a run: each noisy row is the mean over several seeds of the flips,
// one run each, with the slowest beside it.
bool runNoisyLineTable(const Image& image, int cleanRuns)
{
    constexpr int kSeeds = 8;
    esp32c3sim::FaultPlan turnsBad;
    turnsBad.garbleAboveBaud = 921600;
    turnsBad.garbleAfterBytes = 200000;
    esp32c3sim::FaultPlan noisyCable;
    noisyCable.garbleAboveBaud = 0;
    noisyCable.garbleBytesPerFlip = 4096;
    const struct {
        const char* name;
        const esp32c3sim::FaultPlan& faults;
        double target;
    } lines[] = {{"bad above 921600 from byte 200000", turnsBad, 1.6}, {"1 bit in 4096 at every rate", noisyCable, 4.0}};
    std::printf("\nStub path, 0 ms latency, a line that turns bad or stays bad, against the clean line (noisy: mean of %d seeds of the flips, and the slowest):\n\n", kSeeds);
    std::printf("| image        | flash before | line                              | clean     | noisy     | slowest   | / clean | target |\n");
    std::printf("|--------------|--------------|-----------------------------------|-----------|-----------|-----------|---------|--------|\n");
    bool allRan = true;
    for (const Before before : {Before::Erased, Before::OtherData}) {
        const auto clean = fastestCase(image, true, 0, cleanRuns, false, before);
        if (!clean)
            return false;
        for (const auto& line : lines) {
            double total = 0;
            double slowest = 0;
            int ran = 0;
            for (int seed = 0; seed < kSeeds; ++seed) {
                esp32c3sim::FaultPlan faults = line.faults;
                faults.garbleSeed = static_cast<std::uint64_t>(seed);
                const auto noisy = runCase(image, true, 0, false, before, faults);
                if (!noisy)
                    break;
                total += noisy->measured;
                slowest = std::max(slowest, noisy->measured);
                ++ran;
            }
            if (ran < kSeeds) {
                allRan = false;
                continue;
            }
            const double mean = total / kSeeds;
            std::printf("| %-12s | %-12s | %-33s | %7.3f s | %7.3f s | %7.3f s | %7.2f | %6.1f |\n", image.name,
                before == Before::Erased ? "erased" : "other data", line.name, clean->measured, mean, slowest,
                mean / clean->measured, line.target);
            std::fflush(stdout);
        }
    }
    return allRan;
}

// The flasher's start-up on the flash before it greets (resume, the bounded
// wait for idle, the JEDEC ID, the status and suspend reads), as the
// simulated chip models it for each maker it knows: a model figure, not a
// measurement. The target is 5 ms with the flash as boards come; clearing
// protect bits an application set adds a status write.
void printFlashStartupTable()
{
    std::printf("\nFlash start-up before the flasher's greeting, modelled, per maker (target: under 5 ms as boards come):\n\n");
    std::printf("| flash                | ID     | as boards come | protect bits set |\n");
    std::printf("|----------------------|--------|----------------|------------------|\n");
    const auto milliseconds = [](std::chrono::nanoseconds time) { return std::chrono::duration<double, std::milli>(time).count(); };
    for (const esp32c3sim::FlashMakerModel& maker : esp32c3sim::flashMakerModels()) {
        esp32c3sim::FaultPlan asTheyCome;
        asTheyCome.flashId = maker.jedecId;
        esp32c3sim::FaultPlan protectedFlash = asTheyCome;
        protectedFlash.flashState = esp32c3sim::FaultPlan::FlashState::Protected;
        std::printf("| %-20s | %06X | %9.3f ms   | %11.3f ms   |\n", maker.name.c_str(), maker.jedecId,
            milliseconds(esp32c3sim::stubFlashStartupTime(asTheyCome)), milliseconds(esp32c3sim::stubFlashStartupTime(protectedFlash)));
    }
    std::fflush(stdout);
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    if (app.arguments().contains(QStringLiteral("reflash")))
        return runReflashCases() ? 0 : 1;
    // "table" runs the first table alone, "usb" the USB-Serial/JTAG table
    // alone, "blank" the erased and written chip's table alone, "noisy" the
    // bad line's table alone, "startup" the flash start-up table alone.
    const bool tableOnly = app.arguments().contains(QStringLiteral("table"));
    const bool blankOnly = app.arguments().contains(QStringLiteral("blank"));
    const bool usbOnly = app.arguments().contains(QStringLiteral("usb"));
    const bool noisyOnly = app.arguments().contains(QStringLiteral("noisy"));
    if (app.arguments().contains(QStringLiteral("startup"))) {
        printFlashStartupTable();
        return 0;
    }
    constexpr int kRuns = 3;
    const Image images[] = {randomImage(), firmwareImage(), compressibleImage()};
    std::printf("Best of %d runs each.\n", kRuns);
    if (blankOnly)
        return runBlankCheckTable({images[0], images[1]}, kRuns) ? 0 : 1;
    if (noisyOnly)
        return runNoisyLineTable(images[1], kRuns) ? 0 : 1;
    if (!usbOnly) {
        std::printf("\n| image        | compressed | latency | stub      | its bound | ratio | upload  | ROM       | its bound | ratio | ROM/stub |\n");
        std::printf("|--------------|------------|---------|-----------|-----------|-------|---------|-----------|-----------|-------|----------|\n");
    }
    bool allRan = true;
    for (const int latency : usbOnly ? std::vector<int>{} : std::vector<int>{0, 3}) {
        for (const Image& image : images) {
            const auto stub = fastestCase(image, true, latency, kRuns);
            const auto rom = fastestCase(image, false, latency, kRuns);
            if (!stub || !rom) {
                allRan = false;
                continue;
            }
            const double compressed = static_cast<double>(engine::compressLevel9(image.bytes).size()) / static_cast<double>(image.bytes.size());
            std::printf("| %-12s | %8.1f %% | %4d ms | %7.3f s | %7.3f s | %5.3f | %5.3f s | %7.3f s | %7.3f s | %5.3f | %8.2f |\n",
                image.name, 100.0 * compressed, latency, stub->measured, stub->bound, stub->measured / stub->bound, stub->upload,
                rom->measured, rom->bound,
                rom->measured / rom->bound, rom->measured / stub->measured);
            std::fflush(stdout);
        }
    }
    if (tableOnly)
        return allRan ? 0 : 1;
    std::printf("\nOver the chip's own USB port (USB-Serial/JTAG), beside erase plus program:\n\n");
    std::printf("| image        | stub      | ratio | ROM       | ratio | ROM/stub |\n");
    std::printf("|--------------|-----------|-------|-----------|-------|----------|\n");
    for (const Image& image : {images[0], images[1]}) {
        const auto stub = fastestCase(image, true, 0, kRuns, true);
        const auto rom = fastestCase(image, false, 0, kRuns, true);
        if (!stub || !rom) {
            allRan = false;
            continue;
        }
        std::printf("| %-12s | %7.3f s | %5.3f | %7.3f s | %5.3f | %8.2f |\n", image.name, stub->measured,
            stub->measured / stub->bound, rom->measured, rom->measured / rom->bound, rom->measured / stub->measured);
        std::fflush(stdout);
    }
    if (!usbOnly) {
        printFlashStartupTable();
        allRan = runNoisyLineTable(images[1], kRuns) && allRan;
        allRan = runReflashCases() && allRan;
    }
    return allRan ? 0 : 1;
}
