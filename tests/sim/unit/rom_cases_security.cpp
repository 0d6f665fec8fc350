// The security eFuses' rows: what Secure Download Mode refuses and how, the
// 2 MB it assumes before SPI_SET_PARAMS, and the encrypted BEGIN with
// manual encryption burnt off. The chip reads its eFuses at reset: the
// simulated one from the row's fuses, the emulated one from a file made of
// them.

#include "rom_case_table.h"

namespace romcases {

std::vector<RomCase> securityCases()
{
    std::vector<RomCase> cases;
    const std::string ok = "00000000";
    const std::uint32_t sv = staleSyncValue(); // what replies repeat until a READ_REG

    {
        // Refused commands come back 01 05 in the frame of the last command
        // taken; the plain write lands above 2 MB once the size is given.
        esp32c3sim::FaultPlan faults;
        faults.security.secureDownload = true;
        const Bytes data(1024, 0x3C);
        RomCase c{"Secure Download Mode: refusals, the 2 MB before SPI_SET_PARAMS, a plain write", faults, syncAndAttach(),
                  {{0x200000, data}}};
        c.steps.push_back({command(0x14), {frame(0x14, sv, ok, 20)}, {}});
        c.steps.push_back({command(0x0A, words({0x40001000})), {frame(0x14, sv, "01050000")}, {}});
        c.steps.push_back({command(0x10, words({0x1000, 1, 0x400, 0x200000, 0})), {frame(0x14, sv, "01050000")}, {}});
        c.steps.push_back({command(0x13, words({0, 0x1000, 0, 0})), {frame(0x14, sv, "01050000")}, {}});
        c.steps.push_back({command(0x05, words({4, 1, 0x1800, 0x3FCA0000})), {frame(0x14, sv, "01050000")}, {}});
        c.steps.push_back({command(0x02, words({0x1000, 1, 0x400, 0x200000, 0})), {frame(0x02, sv, "01060000")}, {}});
        // SPI_SET_PARAMS, like the flash writes, leaves the earlier error byte.
        c.steps.push_back({command(0x0B, words({0, 4 << 20, 0x10000, 0x1000, 0x100, 0xFFFF})), {frame(0x0B, sv, "00060000")}, {}});
        c.steps.push_back({command(0x02, words({0x1000, 1, 0x400, 0x200000, 0})), {frame(0x02, sv, "00060000")}, {}});
        c.steps.push_back({block(0x03, 0, data), {frame(0x03, sv, "00060000")}, {}});
        cases.push_back(std::move(c));
    }
    {
        // Flash encryption with manual encryption burnt off: the encrypted
        // BEGIN is refused 01 64 before it erases; a plain write still lands.
        esp32c3sim::FaultPlan faults;
        faults.security.cryptCount = 1;
        faults.security.manualEncryptDisabled = true;
        const Bytes data(1024, 0x5B);
        RomCase c{"flash encryption, manual encryption off: encrypted BEGIN refused, nothing erased", faults, syncAndAttach(),
                  {{0x30000, data}}};
        c.steps.push_back({command(0x14), {frame(0x14, sv, ok, 20)}, {}});
        c.steps.push_back({command(0x02, words({0x1000, 1, 0x400, 0x30000, 0})), {frame(0x02, sv, ok)}, {}});
        c.steps.push_back({block(0x03, 0, data), {frame(0x03, sv, ok)}, {}});
        c.steps.push_back({command(0x02, words({0x1000, 1, 0x400, 0x30000, 1})), {frame(0x02, sv, "01640000")}, {}});
        cases.push_back(std::move(c));
    }
    {
        // With manual encryption allowed the encrypted BEGIN and its block
        // are taken (what lands is ciphertext, checked by the engine's tests).
        esp32c3sim::FaultPlan faults;
        faults.security.cryptCount = 1;
        RomCase c{"flash encryption: encrypted BEGIN and block taken", faults, syncAndAttach(), {}};
        c.steps.push_back({command(0x02, words({0x1000, 1, 0x400, 0x40000, 1})), {frame(0x02, sv, ok)}, {}});
        c.steps.push_back({block(0x03, 0, Bytes(1024, 0x11)), {frame(0x03, sv, ok)}, {}});
        cases.push_back(std::move(c));
    }
    return cases;
}

} // namespace romcases
