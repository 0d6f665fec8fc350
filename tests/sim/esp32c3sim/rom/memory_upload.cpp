#include "esp32c3sim/rom/memory_upload.h"

#include <utility>

#include "esp32c3sim/base/bytes.h"

namespace esp32c3sim {

// Words: total size, block count, block size, load address.
LoaderOutcome MemoryUpload::begin(const Request& request)
{
    if (request.data.size() != 16)
        return LoaderOutcome::failure(request.opcode, RomError::InvalidMessage);
    const std::span<const std::uint8_t> data(request.data);
    Upload upload;
    upload.totalSize = readLe32(data, 0);
    upload.blockCount = readLe32(data, 4);
    upload.blockSize = readLe32(data, 8);
    upload.address = readLe32(data, 12);
    if (upload.blockSize == 0 || upload.blockSize > kMaxBlockSize)
        return LoaderOutcome::failure(request.opcode, RomError::InvalidMessage);
    // A BEGIN inside or at the end of a segment loaded before goes on with
    // it from there (the engine loads the rest after a refused block so);
    // anywhere else it starts a segment of its own.
    upload.segment = upload.address;
    for (const auto& [address, bytes] : segments_) {
        if (address <= upload.address && upload.address - address <= bytes.size()) {
            upload.segment = address;
            break;
        }
    }
    segments_[upload.segment].resize(upload.address - upload.segment);
    upload_ = std::move(upload);
    return LoaderOutcome::success(request.opcode);
}

// Sequence numbers and checksums follow the same rules as flash blocks, the
// block count is no limit either.
LoaderOutcome MemoryUpload::data(const Request& request, RegisterMap& ram)
{
    if (!upload_)
        return LoaderOutcome::failure(request.opcode, RomError::InvalidMessage);
    const auto block = parseDataBlock(request);
    if (!block)
        return LoaderOutcome::failure(request.opcode, RomError::InvalidMessage);
    if (block->payload.size() > upload_->blockSize || block->payload.size() > upload_->totalSize - upload_->received)
        return LoaderOutcome::failure(request.opcode, RomError::InvalidMessage);
    if (!upload_->sequence.isExpected(block->sequence))
        return LoaderOutcome::failure(request.opcode, RomError::InvalidMessage);
    upload_->sequence.useUp();
    if (!block->checksumMatches)
        return LoaderOutcome::failure(request.opcode, RomError::InvalidCrc);
    ram.storeBytes(upload_->address + upload_->received, block->payload);
    upload_->received += static_cast<std::uint32_t>(block->payload.size());
    std::vector<std::uint8_t>& segment = segments_[upload_->segment];
    segment.insert(segment.end(), block->payload.begin(), block->payload.end());
    return LoaderOutcome::success(request.opcode);
}

// Words: 0 = jump to the entry point, then the entry point; the flag alone
// is taken too. The ROM replies first and then jumps, whatever the RAM holds.
LoaderOutcome MemoryUpload::end(const Request& request)
{
    if (request.data.size() != 8 && request.data.size() != 4)
        return LoaderOutcome::failure(request.opcode, RomError::InvalidMessage);
    LoaderOutcome outcome = LoaderOutcome::success(request.opcode);
    if (readLe32(request.data, 0) == 0) {
        std::vector<RamSegment> segments;
        for (auto& [address, bytes] : segments_)
            segments.push_back(RamSegment{address, std::move(bytes)});
        segments_.clear();
        const std::uint32_t entry = request.data.size() == 8 ? readLe32(request.data, 4) : 0;
        started_ = LoadedProgram(std::move(segments), entry);
        outcome.next = LoaderOutcome::Next::RamProgram;
    }
    return outcome;
}

std::optional<LoadedProgram> MemoryUpload::takeStartedProgram()
{
    return std::exchange(started_, std::nullopt);
}

} // namespace esp32c3sim
