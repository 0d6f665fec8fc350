// The RAM loader's rows: MEM_BEGIN/MEM_DATA/MEM_END, with READ_REG to see
// what landed in RAM.

#include "rom_case_table.h"

namespace romcases {

namespace {

constexpr std::uint32_t kDataRam = 0x3FCA0000; // inside the ROM's safe window
constexpr std::uint32_t kCodeRam = 0x40390000; // instruction bus, same SRAM

} // namespace

std::vector<RomCase> memoryCases()
{
    std::vector<RomCase> cases;
    const std::string ok = "00000000";
    const std::uint32_t sv = staleSyncValue();
    const std::vector<Step> syncOnly = {{command(0x08, syncBody()), eightSyncReplies(), {}}};

    {
        // 0x1800 is the largest RAM block. A bad checksum uses its number up
        // and writes nothing, so the next number lands where it belonged; a
        // wrong number or an oversized block is refused. MEM_END(1) answers
        // and stays in the loader, and the upload goes on: the next number
        // (past the block count) is still taken.
        RomCase c{"RAM upload: block limit, sequence and checksum", {}, syncOnly, {}};
        const Bytes first{0x11, 0x22, 0x33, 0x44}, second{0x55, 0x66, 0x77, 0x88}, third{0x99, 0xAA, 0xBB, 0xCC};
        c.steps.push_back({command(0x05, words({0x3000, 2, 0x1801, kDataRam})), {frame(0x05, sv, "01050000")}, {}});
        c.steps.push_back({command(0x05, words({12, 3, 4, kDataRam})), {frame(0x05, sv, "00050000")}, {}});
        c.steps.push_back({badBlock(0x07, 0, first), {frame(0x07, sv, "01070000")}, {}});
        c.steps.push_back({block(0x07, 0, first), {frame(0x07, sv, "01050000")}, {}});
        c.steps.push_back({block(0x07, 1, second), {frame(0x07, sv, "00050000")}, {}});
        c.steps.push_back({block(0x07, 3, third), {frame(0x07, sv, "01050000")}, {}});
        c.steps.push_back({block(0x07, 2, Bytes(8, 0x5A)), {frame(0x07, sv, "01050000")}, {}});
        c.steps.push_back({block(0x07, 2, third), {frame(0x07, sv, "00050000")}, {}});
        c.steps.push_back({command(0x06, words({1, 0})), {frame(0x06, sv, "00050000")}, {}});
        c.steps.push_back({block(0x07, 3, first), {frame(0x07, sv, "00050000")}, {}});
        c.steps.push_back({command(0x0A, words({kDataRam})), {frame(0x0A, 0x88776655, ok)}, {}});
        c.steps.push_back({command(0x0A, words({kDataRam + 4})), {frame(0x0A, 0xCCBBAA99, ok)}, {}});
        c.steps.push_back({command(0x0A, words({kDataRam + 8})), {frame(0x0A, 0x44332211, ok)}, {}});
        c.steps.push_back({command(0x0A, words({kDataRam + 12})), {frame(0x0A, 0, ok)}, {}});
        cases.push_back(std::move(c));
    }
    {
        // The size word says how many bytes are copied: 4 of the 8 sent (the
        // other four XOR to zero, so the checksum reads the same either way).
        // MEM_END takes its flag word alone too.
        RomCase c{"RAM upload: the size word, MEM_END's short form", {}, syncOnly, {}};
        Bytes sent = simclient::dataBlock(0, Bytes{0x01, 0x02, 0x03, 0x04, 0x05, 0x05, 0x07, 0x07});
        sent[0] = 4;
        c.steps.push_back({command(0x05, words({8, 1, 0x1800, kDataRam + 0x100})), {frame(0x05, sv, ok)}, {}});
        c.steps.push_back({simclient::encodeCommand(0x07, sent, simclient::blockChecksum(Bytes{1, 2, 3, 4})),
                           {frame(0x07, sv, ok)}, {}});
        c.steps.push_back({command(0x06, words({1})), {frame(0x06, sv, ok)}, {}});
        c.steps.push_back({command(0x0A, words({kDataRam + 0x100})), {frame(0x0A, 0x04030201, ok)}, {}});
        c.steps.push_back({command(0x0A, words({kDataRam + 0x104})), {frame(0x0A, 0, ok)}, {}});
        cases.push_back(std::move(c));
    }
    {
        // MEM_END(0, entry) answers first, then jumps: the code here ("j .")
        // loops, so nothing answers any more.
        RomCase c{"RAM upload: MEM_END(0) answers, then runs the code", {}, syncOnly, {}};
        const Bytes loop{0x6F, 0x00, 0x00, 0x00};
        c.steps.push_back({command(0x05, words({4, 1, 0x1800, kCodeRam})), {frame(0x05, sv, ok)}, {}});
        c.steps.push_back({block(0x07, 0, loop), {frame(0x07, sv, ok)}, {}});
        c.steps.push_back({command(0x06, words({0, kCodeRam})), {frame(0x06, sv, ok)}, {}});
        c.steps.push_back({command(0x08, syncBody()), {}, {}, true});
        c.steps.push_back({command(0x0A, words({0x40001000})), {}, {}, true});
        cases.push_back(std::move(c));
    }
    return cases;
}

} // namespace romcases
