#include "write/write_plan.h"

#include "loader/esp32c3.h"

#include <QCryptographicHash>

#include <algorithm>

namespace engine {

namespace {

constexpr std::uint32_t kSector = esp32c3::kSectorSize;
constexpr std::uint32_t kRegion = 0x10000;
// Two 64 KB regions in a row that differ mostly mean the rest moved too (code
// that grew or shrank shifts everything after it): the rest is written
// unchecked, as a check would cost a pass over it for nothing. A region
// checks in about a twelfth of its write time, so this keeps a wholly new
// image within a few percent of a plain write.
constexpr int kChangedRunThatStopsChecks = 2;

struct Piece {
    std::uint32_t begin = 0; // from the image's start
    std::uint32_t end = 0;
    bool changed = true;
    bool checked = false;
};

class Planner {
public:
    Planner(const QByteArray& image, std::uint32_t address, const FlashDigest& flashDigest)
        : _address(address)
        , _flashDigest(flashDigest)
        , _imageSize(static_cast<std::uint32_t>(image.size()))
        , _target(image)
    {
        // What a full write leaves in the last sector past the image.
        const auto padded = (static_cast<std::uint64_t>(_imageSize) + kSector - 1) / kSector * kSector;
        _target.append(static_cast<qsizetype>(padded - _imageSize), '\xFF');
    }

    WritePlan run()
    {
        std::vector<Piece> regions = split(0, static_cast<std::uint32_t>(_target.size()), kRegion);
        int changedRun = 0;
        for (Piece& region : regions) {
            if (changedRun >= kChangedRunThatStopsChecks)
                break;
            check(region);
            changedRun = region.changed ? changedRun + 1 : 0;
        }
        std::vector<Piece> pieces;
        for (std::size_t i = 0; i < regions.size(); ++i) {
            if (standsAlone(regions, i) && regions[i].end - regions[i].begin > kSector) {
                for (Piece& sector : split(regions[i].begin, regions[i].end, kSector)) {
                    check(sector);
                    pieces.push_back(sector);
                }
            } else {
                pieces.push_back(regions[i]);
            }
        }
        return merge(pieces);
    }

private:
    // Pieces on the flash's own grid of `unit`, so that a region never spans
    // two erase blocks.
    std::vector<Piece> split(std::uint32_t begin, std::uint32_t end, std::uint32_t unit) const
    {
        std::vector<Piece> pieces;
        for (std::uint32_t at = begin; at < end;) {
            const std::uint32_t absolute = _address + at;
            const std::uint32_t next = std::min<std::uint64_t>(end, static_cast<std::uint64_t>(absolute) / unit * unit + unit - _address);
            pieces.push_back({at, next, true, false});
            at = next;
        }
        return pieces;
    }

    void check(Piece& piece)
    {
        const QByteArrayView expected = QByteArrayView(_target).sliced(piece.begin, piece.end - piece.begin);
        const QByteArray wanted = QCryptographicHash::hash(expected, QCryptographicHash::Md5).toHex();
        piece.changed = _flashDigest(_address + piece.begin, piece.end - piece.begin) != wanted;
        piece.checked = true;
    }

    // A checked region that differs between two that do not: a small edit,
    // worth a look at its sectors.
    static bool standsAlone(const std::vector<Piece>& regions, std::size_t i)
    {
        if (!regions[i].checked || !regions[i].changed)
            return false;
        return i + 1 == regions.size() || (regions[i + 1].checked && !regions[i + 1].changed);
    }

    WritePlan merge(const std::vector<Piece>& pieces) const
    {
        WritePlan plan;
        for (const Piece& piece : pieces) {
            if (!piece.changed || piece.begin >= _imageSize)
                continue;
            const std::uint32_t end = std::min(piece.end, _imageSize);
            if (!plan.ranges.empty() && plan.ranges.back().offset + plan.ranges.back().size == piece.begin)
                plan.ranges.back().size = end - plan.ranges.back().offset;
            else
                plan.ranges.push_back({piece.begin, end - piece.begin});
        }
        std::uint32_t written = 0;
        for (const WriteRange& range : plan.ranges)
            written += range.size;
        plan.skippedBytes = _imageSize - written;
        return plan;
    }

    const std::uint32_t _address;
    const FlashDigest& _flashDigest;
    const std::uint32_t _imageSize;
    QByteArray _target;
};

} // namespace

WritePlan planWrite(const QByteArray& image, std::uint32_t address, const FlashDigest& flashDigest)
{
    return Planner(image, address, flashDigest).run();
}

} // namespace engine
