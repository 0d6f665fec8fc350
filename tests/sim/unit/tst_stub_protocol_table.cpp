// Our RAM flasher's protocol (stub/PROTOCOL.md) as a host sees it: each row
// uploads the committed stub through the ROM, waits for its greeting, sends a
// command sequence and compares every frame that comes back, then the flash.
// Built twice from this file: against the simulated chip's model of the stub,
// and against the real stub on the emulated chip with the real ROM, so the
// two must agree.
//
// Not in the table, because the emulator cannot show them: reply times (its
// flash takes no time; the model's arithmetic is in tst_sim_stub_model), a
// failed flash program (no fault can be caused there; tst_sim_stub_faults),
// and the USB-Serial/JTAG link (not emulated).

#include <QCryptographicHash>
#include <QtTest>

#include <zlib.h>

#include "simclient/ram_upload.h"
#include "stub_image.h"
#include "stub_pieces.h"
#include "wire_render.h"

#ifdef STUB_TABLE_ON_EMULATOR
#include "emulator_test_main.h"
#else
#include "sim_fixture.h"
#endif

using namespace std::chrono_literals;
using simclient::words;
using stubtest::Bytes;

namespace {

// One exchange of a row: the bytes put on the line, the rendered replies that must come back in
// exactly this order, and a rate the host takes on afterwards. An empty `expect` is a real
// expectation, that nothing comes back, and `hostBaudAfter` is used only once the replies have
// matched.
struct Step {
    Bytes wire;
    std::vector<std::string> expect;
    std::optional<std::uint32_t> hostBaudAfter;
};

// A stretch of flash compared after the last step. Rows also list stretches that must still read
// 0xFF, to show that nothing was written beyond or instead of the intended place.
struct FlashBytes {
    std::uint32_t offset;
    Bytes bytes;
};

struct StubCase {
    std::string name;
    std::vector<Step> steps;
    std::vector<FlashBytes> flash;
};

// Status and error bytes both zero, in the form f() and romFrame() take. f() reads only the first
// two bytes of it and puts the check in place of the last two, while romFrame() passes all four on
// as they stand.
const std::string ok = "00000000";

// The status of a refusal: 01 for failed, then the error code, then two filler bytes. err(0xC3)
// gives the bytes 01 C3 00 00, and f() turns the two zeros into the check.
std::string err(std::uint8_t code)
{
    return "01" + wirerender::hex(std::span(&code, 1)) + "0000";
}

// A reply of the stub: `status` is status and error ("SSEE0000"); its last
// two bytes become the reply's check, as the stub sends them.
std::string f(std::uint8_t opcode, std::uint32_t value, const std::string& status, const Bytes& body = {})
{
    // The length field counts the body and the four bytes of status, error and check. A reply
    // without a body has length 4, and an MD5 reply with its 32 characters has 36.
    const auto length = static_cast<std::uint16_t>(body.size() + 4);
    // The check covers opcode, length (low byte first), value, body, status and error, in that
    // order. The direction byte in front of the opcode is left out. For a reply without a body
    // this is 1 + 2 + 4 + 0 + 2 = 9 bytes.
    Bytes covered{opcode, static_cast<std::uint8_t>(length), static_cast<std::uint8_t>(length >> 8)};
    const Bytes valueBytes = words({value});
    covered.insert(covered.end(), valueBytes.begin(), valueBytes.end());
    covered.insert(covered.end(), body.begin(), body.end());
    Bytes tail;
    // Two hex digits make one byte, so "01C30000" yields 0x01 and 0xC3. The remaining four digits
    // are never read.
    for (std::size_t i = 0; i < 2; ++i)
        tail.push_back(static_cast<std::uint8_t>(std::stoul(status.substr(2 * i, 2), nullptr, 16)));
    covered.insert(covered.end(), tail.begin(), tail.end());
    // Only the low 16 bits of the CRC-32 are sent, low byte first. They have to be appended to
    // `tail` after the sum is taken, because the check does not cover itself.
    const auto crc = crc32(0, covered.data(), static_cast<uInt>(covered.size()));
    tail.push_back(static_cast<std::uint8_t>(crc));
    tail.push_back(static_cast<std::uint8_t>(crc >> 8));
    return wirerender::frame(opcode, value, wirerender::hex(std::span(tail)), body);
}

// A reply of the ROM, which has no check.
std::string romFrame(std::uint8_t opcode, std::uint32_t value, const std::string& status)
{
    return wirerender::frame(opcode, value, status);
}

// A request that reaches the stub undamaged. Rows with wrong lengths or values go through here
// too, so the refusal they expect comes from the content and not from the check.
Bytes cmd(std::uint8_t opcode, const Bytes& data = {})
{
    return simclient::encodeStubCommand(opcode, data);
}

// DATA for the open write: the header that dataBlock() puts in front, with the payload's length
// and the sequence number, then the compressed bytes.
Bytes blk(std::uint32_t sequence, const Bytes& payload)
{
    return simclient::encodeStubCommand(0x11, simclient::dataBlock(sequence, payload));
}

// `opcode` and `data` as the host sent them, one bit flipped on the line.
Bytes flipped(std::uint8_t opcode, const Bytes& data, std::size_t bit)
{
    // Bits are counted from the opcode: 0 to 7 are the opcode, 8 to 23 the length field, and the
    // data starts at 24. Bit n of data word k is therefore 24 + 32 * k + n, and a DATA payload
    // starts at 24 + 128, after its 16-byte header.
    return simclient::encodeStubCommandWithFlippedBit(opcode, data, bit);
}

Bytes md5Of(const Bytes& bytes)
{
    // The stub sends the digest as 32 lowercase hex characters, not as 16 raw bytes, so the
    // expected body is built as text.
    const QByteArray digest = QCryptographicHash::hash(
        QByteArrayView(bytes.data(), static_cast<qsizetype>(bytes.size())), QCryptographicHash::Md5).toHex();
    return Bytes(digest.begin(), digest.end());
}

Bytes syncBody()
{
    // The usual SYNC body of 36 bytes, four fixed ones and 32 times 0x55. The stub also accepts
    // SYNC with no body, but the ROM after a reboot is sent this full form.
    Bytes body{0x07, 0x07, 0x12, 0x20};
    body.insert(body.end(), 32, 0x55);
    return body;
}

// What the reboot rows compare of the ROM's banner: its first line and the
// reset cause (the strapping line differs between emulator and board).
std::string bannerLine(const std::string& line)
{
    if (line.starts_with("ESP-ROM:"))
        return line;
    // Cut at the first comma, so "rst:0x3 (RTC_SW_SYS_RST),boot:..." leaves "rst:0x3
    // (RTC_SW_SYS_RST)". What follows the comma depends on the strapping.
    if (line.starts_with("rst:"))
        return line.substr(0, line.find(','));
    return {};
}

// A write of three pieces whose outputs are 0x2000, 0x2000 and 0x1000 bytes.
struct ThreeBlocks {
    // The plain bytes of all three pieces, 0x5000 in total, as they must stand in flash. `blocks`
    // holds the compressed form, one entry for each DATA command.
    Bytes image;
    std::vector<Bytes> blocks;
    ThreeBlocks()
    {
        const Bytes a = stubtest::noise(0x2000, 11), c = stubtest::noise(0x1000, 12);
        Bytes b(0x2000);
        // The pattern repeats every 251 bytes, which divides neither a 256-byte page nor a 4 KB
        // sector, so data shifted by a page or a sector would not compare equal.
        for (std::size_t i = 0; i < b.size(); ++i)
            b[i] = static_cast<std::uint8_t>(i % 251);
        blocks = stubtest::deflateInPieces({a, b, c});
        image = stubtest::concatenated({a, b, c});
    }
};

// Builds the whole table anew on each call, in a fixed order, which lets table_data() pass only an
// index and table() look the row up again. Every row starts from a freshly uploaded stub, so no
// row relies on what another left behind.
std::vector<StubCase> stubCases()
{
    const ThreeBlocks three;
    const std::uint32_t at = 0x20000;
    // BEGIN's words are the output size, the number of blocks, the largest block and the flash
    // offset. A fifth word may follow; it is left out here and accepted as zero in a later row.
    const Bytes begin3 = cmd(0x10, words({0x5000, 3, 0x8000, at}));
    // Has the chip hash the written range itself, so a row checks the flash over the line as well
    // as in the file afterwards. It captures by reference and must be called while `three` and
    // `at` are in scope; the Step it returns holds its own bytes.
    const auto md5Step = [&] {
        return Step{cmd(0x13, words({at, 0x5000, 0, 0})), {f(0x13, 0, ok, md5Of(three.image))}, {}};
    };
    std::vector<StubCase> cases;

    // SYNC gets a single reply here, where the ROM sends eight. Opcodes 0x02 and 0x05 start flash
    // and RAM downloads in the ROM loader; the stub refuses them like any other opcode it does not
    // know.
    cases.push_back({"SYNC once, unknown commands C3", {
        {cmd(0x08, syncBody()), {f(0x08, 0, ok)}, {}},
        {cmd(0x08), {f(0x08, 0, ok)}, {}},
        {cmd(0x02, words({0x1000, 1, 0x400, 0, 0})), {f(0x02, 0, err(0xC3))}, {}},
        {cmd(0x05, words({4, 1, 0x1800, 0x3FC90000})), {f(0x05, 0, err(0xC3))}, {}},
        {cmd(0x14), {f(0x14, 0, err(0xC3))}, {}},
        {cmd(0xD0), {f(0xD0, 0, err(0xC3))}, {}},
    }, {}});

    // The first two addresses are the FIFOs of UART0 and of USB-Serial/JTAG, where a read would
    // take a byte out of the stream. 0x40001002 is not word aligned, and the addresses after it
    // lie outside the ranges, 0x40060000 directly past the ROM. The last step sends two words
    // where one is due.
    cases.push_back({"READ_REG within its ranges only, never a FIFO", {
        {cmd(0x0A, words({0x60000000})), {f(0x0A, 0, err(0xC0))}, {}},
        {cmd(0x0A, words({0x60043000})), {f(0x0A, 0, err(0xC0))}, {}},
        {cmd(0x0A, words({0x40001000})), {f(0x0A, 0x1B31506F, ok)}, {}},
        {cmd(0x0A, words({0x40001002})), {f(0x0A, 0, err(0xC0))}, {}},
        {cmd(0x0A, words({0x40060000})), {f(0x0A, 0, err(0xC0))}, {}},
        {cmd(0x0A, words({0x60100000})), {f(0x0A, 0, err(0xC0))}, {}},
        {cmd(0x0A, words({0x3FCE0000})), {f(0x0A, 0, err(0xC0))}, {}},
        {cmd(0x0A, words({0x00000000})), {f(0x0A, 0, err(0xC0))}, {}},
        {cmd(0x0A, words({0x40001000, 0})), {f(0x0A, 0, err(0xC0))}, {}},
    }, {}});

    {
        // A header that claims 4 bytes with none behind it; a reply-shaped
        // frame; a block past the largest request: the last two unanswered.
        Bytes shortFrame{0xC0, 0x00, 0x08, 0x04, 0x00, 0, 0, 0, 0, 0xC0};
        Bytes replyShaped{0xC0, 0x01, 0x08, 0x00, 0x00, 0, 0, 0, 0, 0xC0};
        const Bytes tooLong(0x8001, 0x55);
        // An ignored frame shows only as silence, so the SYNC at the end proves that the stub is
        // still running and finds the start of the next frame.
        cases.push_back({"framing", {
            {shortFrame, {f(0x08, 0, err(0xC0))}, {}},
            {replyShaped, {}, {}},
            {cmd(0x10, words({0x10000, 2, 0x8000, 0x10000})), {f(0x10, 0, ok)}, {}},
            {blk(0, tooLong), {}, {}},
            {cmd(0x08), {f(0x08, 0, ok)}, {}},
        }, {}});
    }

    // SPI_ATTACH takes one or two words but not half a word. SPI_SET_PARAMS needs all six; its
    // second word is the flash size, and both 0 and 0x2000000 are refused with CA.
    cases.push_back({"SPI_ATTACH and SPI_SET_PARAMS", {
        {cmd(0x0D, words({0})), {f(0x0D, 0, ok)}, {}},
        {cmd(0x0D, words({0, 0})), {f(0x0D, 0, ok)}, {}},
        {cmd(0x0D, Bytes{0, 0}), {f(0x0D, 0, err(0xC0))}, {}},
        {cmd(0x0B, words({0, 0x400000, 0x10000, 0x1000, 0x100, 0xFFFF})), {f(0x0B, 0, ok)}, {}},
        {cmd(0x0B, words({0, 0x400000, 0x10000, 0x1000, 0x100})), {f(0x0B, 0, err(0xC0))}, {}},
        {cmd(0x0B, words({0, 0, 0x10000, 0x1000, 0x100, 0xFFFF})), {f(0x0B, 0, err(0xCA))}, {}},
        {cmd(0x0B, words({0, 0x2000000, 0x10000, 0x1000, 0x100, 0xFFFF})), {f(0x0B, 0, err(0xCA))}, {}},
    }, {}});

    // The value of a DATA reply counts the output confirmed before that block, not the block's
    // own: 0, 0x2000, 0x4000, and the full 0x5000 only at END. END closes the write, so a second
    // one gets C6 but still carries the last count.
    cases.push_back({"a write acknowledged with the confirmed count", {
        {begin3, {f(0x10, 0, ok)}, {}},
        {blk(0, three.blocks[0]), {f(0x11, 0, ok)}, {}},
        {blk(1, three.blocks[1]), {f(0x11, 0x2000, ok)}, {}},
        {blk(2, three.blocks[2]), {f(0x11, 0x4000, ok)}, {}},
        {cmd(0x12, words({1})), {f(0x12, 0x5000, ok)}, {}},
        md5Step(),
        {cmd(0x12, words({1})), {f(0x12, 0x5000, err(0xC6))}, {}},
    }, {{at, three.image}, {at + 0x5000, Bytes(0x1000, 0xFF)}}});

    // The reply to a repeat includes the block's own output, since that is done by then: block 0
    // answers 0 the first time and 0x2000 the second. Had the repeat been applied, the count would
    // have moved past 0x2000 before block 1.
    cases.push_back({"a repeated block is acknowledged again, not applied", {
        {begin3, {f(0x10, 0, ok)}, {}},
        {blk(0, three.blocks[0]), {f(0x11, 0, ok)}, {}},
        {blk(0, three.blocks[0]), {f(0x11, 0x2000, ok)}, {}},
        {blk(1, three.blocks[1]), {f(0x11, 0x2000, ok)}, {}},
        {blk(1, three.blocks[1]), {f(0x11, 0x4000, ok)}, {}},
        {blk(2, three.blocks[2]), {f(0x11, 0x4000, ok)}, {}},
        {blk(2, three.blocks[2]), {f(0x11, 0x5000, ok)}, {}},
        {cmd(0x12, words({1})), {f(0x12, 0x5000, ok)}, {}},
        md5Step(),
    }, {{at, three.image}}});

    // The flipped bit lies in the payload. After it block 0 is still the expected one, so block 1
    // gets C5. Number 0x100 tests the full width of the comparison: cut to one byte it would be 0,
    // the block just accepted, and would pass as a repeat.
    cases.push_back({"a wrong number or CRC is refused, the expected number stays", {
        {begin3, {f(0x10, 0, ok)}, {}},
        {flipped(0x11, simclient::dataBlock(0, three.blocks[0]), 24 + 128 + 77), {f(0x11, 0, err(0xCB))}, {}},
        {blk(1, three.blocks[1]), {f(0x11, 0, err(0xC5))}, {}},
        {blk(0, three.blocks[0]), {f(0x11, 0, ok)}, {}},
        {blk(2, three.blocks[2]), {f(0x11, 0x2000, err(0xC5))}, {}},
        {blk(0x100, three.blocks[1]), {f(0x11, 0x2000, err(0xC5))}, {}},
        {blk(1, three.blocks[1]), {f(0x11, 0x2000, ok)}, {}},
        {blk(2, three.blocks[2]), {f(0x11, 0x4000, ok)}, {}},
        {cmd(0x12, words({1})), {f(0x12, 0x5000, ok)}, {}},
        md5Step(),
    }, {{at, three.image}}});

    {
        // The length word against the bytes sent and against the block size.
        Bytes claimsMore = simclient::dataBlock(0, three.blocks[0]);
        // The changed length word is sent through cmd(), which computes the check over the altered
        // bytes. The refusal is therefore C0 for the length and not CB for damage.
        claimsMore[0] = static_cast<std::uint8_t>(claimsMore[0] + 1);
        // One byte above the 0x1000 this BEGIN announces, yet far below the largest request. It is
        // therefore answered with C0, unlike the oversized block in the framing row, which gets no
        // answer.
        const Bytes overSize(0x1001, 0x11);
        cases.push_back({"block lengths", {
            {cmd(0x10, words({0x5000, 3, 0x1000, at})), {f(0x10, 0, ok)}, {}},
            {cmd(0x11, claimsMore), {f(0x11, 0, err(0xC0))}, {}},
            {blk(0, overSize), {f(0x11, 0, err(0xC0))}, {}},
            {cmd(0x11, Bytes(12, 0)), {f(0x11, 0, err(0xC0))}, {}},
        }, {}});
    }

    {
        // One bit of each field of BEGIN flipped on the line (0x20000 as
        // 0x00000 for the offset): refused as it arrived, nothing opened.
        const Bytes begin = words({0x5000, 3, 0x8000, at, 0});
        // The first flip turns opcode 0x10 into 0x11, so the refusal names 0x11. The second turns
        // length 20 into 16, which no longer fits the bytes sent and gives C0. The last sets the
        // fifth word to 1, which an undamaged BEGIN has refused with C4; CB shows that the check
        // is judged before the fields.
        cases.push_back({"a flipped bit in BEGIN is never acted on", {
            {flipped(0x10, begin, 0), {f(0x11, 0, err(0xCB))}, {}},
            {flipped(0x10, begin, 8 + 2), {f(0x10, 0, err(0xC0))}, {}},
            {flipped(0x10, begin, 24 + 13), {f(0x10, 0, err(0xCB))}, {}},
            {flipped(0x10, begin, 24 + 32), {f(0x10, 0, err(0xCB))}, {}},
            {flipped(0x10, begin, 24 + 64 + 3), {f(0x10, 0, err(0xCB))}, {}},
            {flipped(0x10, begin, 24 + 96 + 17), {f(0x10, 0, err(0xCB))}, {}},
            {flipped(0x10, begin, 24 + 128), {f(0x10, 0, err(0xCB))}, {}},
            {blk(0, three.blocks[0]), {f(0x11, 0, err(0xC6))}, {}},
        }, {{0, Bytes(0x1000, 0xFF)}, {at, Bytes(0x5000, 0xFF)}}});
    }

    {
        // DATA's opcode, length field, length word and sequence number, and
        // END's flag (stay as reboot): refused, the expected block and the
        // open write stay, the chip stays in the stub.
        const Bytes first = simclient::dataBlock(0, three.blocks[0]);
        // The first flip makes 0x11 into 0x10, so the refusal carries BEGIN's opcode. Flipping
        // END's flag turns 1 into 0, which would reboot the chip. A CB reply has value 0 even when
        // output is already confirmed, unlike C5, which reports the count.
        cases.push_back({"a flipped bit in DATA's header or END is never acted on", {
            {begin3, {f(0x10, 0, ok)}, {}},
            {flipped(0x11, first, 0), {f(0x10, 0, err(0xCB))}, {}},
            {flipped(0x11, first, 8 + 15), {f(0x11, 0, err(0xC0))}, {}},
            {flipped(0x11, first, 24 + 4), {f(0x11, 0, err(0xCB))}, {}},
            {flipped(0x11, first, 24 + 32), {f(0x11, 0, err(0xCB))}, {}},
            {blk(0, three.blocks[0]), {f(0x11, 0, ok)}, {}},
            {blk(1, three.blocks[1]), {f(0x11, 0x2000, ok)}, {}},
            {blk(2, three.blocks[2]), {f(0x11, 0x4000, ok)}, {}},
            {flipped(0x12, words({1}), 24), {f(0x12, 0, err(0xCB))}, {}},
            {cmd(0x12, words({1})), {f(0x12, 0x5000, ok)}, {}},
            md5Step(),
        }, {{at, three.image}}});
    }

    // The two-byte END gets C0 although no write is open: the length is judged before the state.
    cases.push_back({"no write open", {
        {blk(0, three.blocks[0]), {f(0x11, 0, err(0xC6))}, {}},
        {cmd(0x12, words({1})), {f(0x12, 0, err(0xC6))}, {}},
        {cmd(0x12, Bytes{1, 0}), {f(0x12, 0, err(0xC0))}, {}},
    }, {}});

    // A refused BEGIN also closes the write that was open before it, hence C6 for the block that
    // follows. Offset 0x1800 is not on a 4 KB sector. 0x3FF000 + 0x2000 passes the end of 4 MB;
    // once the size is set to 0x200000, 0x1FF000 + 0x1000 ends exactly at the limit and is
    // accepted.
    cases.push_back({"BEGIN refusals leave no write open", {
        {begin3, {f(0x10, 0, ok)}, {}},
        {cmd(0x10, words({0x1000, 1, 0, at})), {f(0x10, 0, err(0xC2))}, {}},
        {blk(0, three.blocks[0]), {f(0x11, 0, err(0xC6))}, {}},
        {cmd(0x10, words({0x1000, 1, 0x8001, at})), {f(0x10, 0, err(0xC2))}, {}},
        {cmd(0x10, words({0x1000, 1, 0x8000, at, 1})), {f(0x10, 0, err(0xC4))}, {}},
        {cmd(0x10, words({0x1000, 1, 0x8000, at, 0})), {f(0x10, 0, ok)}, {}},
        {cmd(0x10, words({0x1000, 1, 0x8000, 0x1800})), {f(0x10, 0, err(0xCA))}, {}},
        {cmd(0x10, words({0x2000, 1, 0x8000, 0x3FF000})), {f(0x10, 0, err(0xCA))}, {}},
        {cmd(0x10, words({0x1000, 1, 0x8000})), {f(0x10, 0, err(0xC0))}, {}},
        {cmd(0x0B, words({0, 0x200000, 0x10000, 0x1000, 0x100, 0xFFFF})), {f(0x0B, 0, ok)}, {}},
        {cmd(0x10, words({0x2000, 1, 0x8000, 0x1FF000})), {f(0x10, 0, err(0xCA))}, {}},
        {cmd(0x10, words({0x1000, 1, 0x8000, 0x1FF000})), {f(0x10, 0, ok)}, {}},
    }, {}});

    // An early END is refused with C8 and the count so far, 0x2000 of 0x5000. It leaves the write
    // open, so the host can send the missing blocks and end again.
    cases.push_back({"END before all data, then the rest", {
        {begin3, {f(0x10, 0, ok)}, {}},
        {blk(0, three.blocks[0]), {f(0x11, 0, ok)}, {}},
        {cmd(0x12, words({1})), {f(0x12, 0x2000, err(0xC8))}, {}},
        {blk(1, three.blocks[1]), {f(0x11, 0x2000, ok)}, {}},
        {blk(2, three.blocks[2]), {f(0x11, 0x4000, ok)}, {}},
        {cmd(0x12, words({1})), {f(0x12, 0x5000, ok)}, {}},
    }, {{at, three.image}}});

    {
        // 0xFF starts a deflate block of the reserved type: the stream is
        // broken at its first bit.
        const Bytes broken(64, 0xFF);
        // A block is acknowledged before its output is known, so the broken one still gets ok. The
        // next reply brings C7, with the count held at 0x2000, and the write is closed, hence C6
        // after it. The host can resume with a new BEGIN for the remaining 0x3000 bytes at
        // 0x22000.
        cases.push_back({"a broken stream is reported on the next reply", {
            {begin3, {f(0x10, 0, ok)}, {}},
            {blk(0, three.blocks[0]), {f(0x11, 0, ok)}, {}},
            {blk(1, broken), {f(0x11, 0x2000, ok)}, {}},
            {blk(2, three.blocks[2]), {f(0x11, 0x2000, err(0xC7))}, {}},
            {blk(2, three.blocks[2]), {f(0x11, 0x2000, err(0xC6))}, {}},
            {cmd(0x10, words({0x3000, 2, 0x8000, at + 0x2000})), {f(0x10, 0, ok)}, {}},
        }, {{at, Bytes(three.image.begin(), three.image.begin() + 0x2000)}}});
    }

    {
        const auto blocks = stubtest::deflateInPieces({Bytes(0x2000, 0x3C)});
        // The block unpacks to 0x2000 bytes where 0x1000 were announced. The announced part is
        // written and counted, the rest is dropped, and END reports C9. The second flash range
        // shows that nothing went past the announced end.
        cases.push_back({"more output than announced", {
            {cmd(0x10, words({0x1000, 1, 0x8000, at})), {f(0x10, 0, ok)}, {}},
            {blk(0, blocks[0]), {f(0x11, 0, ok)}, {}},
            {cmd(0x12, words({1})), {f(0x12, 0x1000, err(0xC9))}, {}},
            {cmd(0x13, words({at, 0x1000, 0, 0})), {f(0x13, 0, ok, md5Of(Bytes(0x1000, 0x3C)))}, {}},
        }, {{at, Bytes(0x1000, 0x3C)}, {at + 0x1000, Bytes(0x100, 0xFF)}}});
    }

    // Hashing needs no open write. The range must end within the flash, and 0x3FF000 + 0x2000 does
    // not; three words instead of four are refused for their length.
    cases.push_back({"MD5 of erased flash and refusals", {
        {cmd(0x13, words({0x100000, 0x1000, 0, 0})), {f(0x13, 0, ok, md5Of(Bytes(0x1000, 0xFF)))}, {}},
        {cmd(0x13, words({0x3FF000, 0x2000, 0, 0})), {f(0x13, 0, err(0xCA))}, {}},
        {cmd(0x13, words({0, 0x1000, 0})), {f(0x13, 0, err(0xC0))}, {}},
    }, {}});

    // A single word or a new rate of 0 is refused and the rate stays. The accepted change is
    // answered at the old rate, so the host switches only after that reply, and the two commands
    // that follow work only if both sides now agree.
    cases.push_back({"CHANGE_BAUDRATE answers at the old rate, nothing after", {
        {cmd(0x0F, words({230400})), {f(0x0F, 0, err(0xC0))}, {}},
        {cmd(0x0F, words({0, 115200})), {f(0x0F, 0, err(0xC0))}, {}},
        {cmd(0x0F, words({230400, 115200})), {f(0x0F, 0, ok)}, 230400},
        {cmd(0x08), {f(0x08, 0, ok)}, {}},
        {cmd(0x0A, words({0x40001000})), {f(0x0A, 0x1B31506F, ok)}, {}},
    }, {}});

    {
        const auto blocks = stubtest::deflateInPieces({Bytes(0x1000, 0x5A)});
        // END(0) is answered first, with the count, and only then does the chip restart. The eight
        // SYNC replies with value 0x20120707 and no check come from the ROM, which proves that the
        // stub is gone.
        cases.push_back({"END(0) reboots into the ROM loader", {
            {cmd(0x10, words({0x1000, 1, 0x8000, at})), {f(0x10, 0, ok)}, {}},
            {blk(0, blocks[0]), {f(0x11, 0, ok)}, {}},
            {cmd(0x12, words({0})),
             {f(0x12, 0x1000, ok), "text ESP-ROM:esp32c3-api1-20210207|rst:0x3 (RTC_SW_SYS_RST)|"}, {}},
            {cmd(0x08, syncBody()), {"8x " + romFrame(0x08, 0x20120707, ok)}, {}},
        }, {{at, Bytes(0x1000, 0x5A)}}});
    }
    return cases;
}

QStringList asStrings(const std::vector<std::string>& items)
{
    QStringList list;
    for (const std::string& item : items)
        list << QString::fromStdString(item);
    return list;
}

// What one run of a row saw.
struct Outcome {
    bool started = false;   // the stub greeted
    bool fellSilent = false; // nothing came back where something was expected
    // Empty means that every step matched. table() compares the flash only in that case, because
    // after a failed step its content says nothing more.
    QString failure;
};

// Takes the chip from its banner through the ROM's SYNC and the stub upload, then plays the steps
// in order. It stops at the first mismatch, since later replies depend on the state the earlier
// steps left.
Outcome runSteps(const std::string& devicePath, const StubCase& stubCase)
{
    Outcome outcome;
    simclient::RomClient client(devicePath);
    // "waiting for download" on a board strapped for it, "wait uart0 download"
    // on the emulator's strapping.
    if (client.readUntil("download\r\n", 30s).find("download\r\n") == std::string::npos) {
        outcome.failure = "no ROM banner";
        outcome.fellSilent = true;
        return outcome;
    }
    if (!client.syncAsHostsDo()) {
        outcome.failure = "no SYNC reply from the ROM";
        outcome.fellSilent = true;
        return outcome;
    }
    // The ROM answers one SYNC with several frames. They are read away until 300 ms pass without
    // one, or they would be taken for replies to the upload commands.
    while (client.readFrame(300ms)) {
    }
    const auto uploaded = simclient::uploadStub(client, stub::flasherImage());
    if (!uploaded.greeting) {
        outcome.failure = QString::fromStdString(uploaded.failure);
        outcome.fellSilent = true;
        return outcome;
    }
    outcome.started = true;
    for (std::size_t i = 0; i < stubCase.steps.size(); ++i) {
        const Step& step = stubCase.steps[i];
        const auto seen = wirerender::exchange(client, step.wire, step.expect, bannerLine);
        if (seen != step.expect) {
            // Only a complete lack of frames counts as silence. A wrong or partial answer is a
            // finished run with a real failure. With an empty `expect`, silence is a match and
            // never gets here.
            outcome.fellSilent = seen.empty();
            outcome.failure = QStringLiteral("step %1: got [%2], expected [%3]")
                                  .arg(i)
                                  .arg(asStrings(seen).join(QStringLiteral("; ")))
                                  .arg(asStrings(step.expect).join(QStringLiteral("; ")));
            return outcome;
        }
        // This has to come after the comparison, because the reply to the rate change still
        // arrives at the old rate.
        if (step.hostBaudAfter && !client.setBaud(*step.hostBaudAfter)) {
            outcome.failure = "the host could not change its rate";
            return outcome;
        }
    }
    return outcome;
}

QString flashMismatch(const QByteArray& flash, const StubCase& stubCase)
{
    for (const FlashBytes& expected : stubCase.flash) {
        // mid() returns fewer bytes when the file ends early, so a flash file that is too short
        // also compares unequal.
        const QByteArray part = flash.mid(expected.offset, static_cast<qsizetype>(expected.bytes.size()));
        if (part != QByteArray(reinterpret_cast<const char*>(expected.bytes.data()),
                               static_cast<qsizetype>(expected.bytes.size())))
            return QStringLiteral("flash differs at 0x%1").arg(expected.offset, 0, 16);
    }
    return {};
}

} // namespace

class StubProtocolTable : public QObject {
    Q_OBJECT

private slots:
    void table_data();
    void table();
};

void StubProtocolTable::table_data()
{
    // Only the index goes through the data table, so StubCase need not be registered as a Qt
    // metatype.
    QTest::addColumn<int>("row");
    const auto cases = stubCases();
    for (std::size_t i = 0; i < cases.size(); ++i)
        QTest::newRow(cases[i].name.c_str()) << static_cast<int>(i);
}

void StubProtocolTable::table()
{
    QFETCH(int, row);
    const StubCase stubCase = stubCases()[static_cast<std::size_t>(row)];
#ifdef STUB_TABLE_ON_EMULATOR
    // Declared outside the lambda because QVERIFY2 returns from the function it stands in, without
    // a value, and so cannot be used in a lambda that returns an Attempt. Each run of the lambda
    // overwrites it, so the last run decides.
    QString failure;
    emulator::runReportingSilence(*emulator::findScript(), stubCase.name, [&](emulator::Emulator& chip) {
        const Outcome outcome = runSteps(chip.devicePath(), stubCase);
        // The flash is read here, inside the lambda, while `chip` is still at hand.
        failure = outcome.failure.isEmpty() ? flashMismatch(chip.flashFile(), stubCase) : outcome.failure;
        return outcome.fellSilent ? emulator::Attempt::FellSilent : emulator::Attempt::Finished;
    });
#else
    // Must outlive both runSteps(), which talks to its device, and the reading of its flash file.
    simtest::RunningSim sim;
    const Outcome outcome = runSteps(sim.devicePath(), stubCase);
    const QString failure = outcome.failure.isEmpty() ? flashMismatch(sim.flashFile(), stubCase) : outcome.failure;
#endif
    QVERIFY2(failure.isEmpty(), qPrintable(failure));
}

#ifdef STUB_TABLE_ON_EMULATOR
EMULATOR_TEST_MAIN(StubProtocolTable)
#else
QTEST_GUILESS_MAIN(StubProtocolTable)
#endif
#include "tst_stub_protocol_table.moc"
