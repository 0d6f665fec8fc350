/*
 * Turns the command line into a SimOptions value, an error text or a help request.
 * parseCommandLine() walks the arguments once, splits each into option and value, and hands the
 * value to a small parser that answers nothing when the text is malformed. Values of --fault go to
 * applyFault(), which edits the FaultPlan inside the options being built. The first problem ends
 * the walk, and the options reach the result only after the whole line has passed, so a caller
 * does not get a half-filled set.
 */
#include "esp32c3sim/sim_options.h"

#include <charconv>
#include <cstdint>
#include <limits>

namespace esp32c3sim {

namespace {

// Takes plain decimal digits only, and they must fill the whole text. Empty text, a sign, a
// trailing character as in "3x" and a number beyond 64 bits all give nothing, which lets callers
// tell a missing value from a real 0.
std::optional<std::uint64_t> parseCount(std::string_view text)
{
    std::uint64_t value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (text.empty() || error != std::errc{} || end != text.data() + text.size())
        return std::nullopt;
    return value;
}

// "11:3": an opcode in hex and which of its commands, from 1.
std::optional<FaultPlan::OpcodeFault> parseOpcodeFault(std::string_view text, FaultPlan::OpcodeFault::Kind kind)
{
    const auto colon = text.find(':');
    if (colon == std::string_view::npos)
        return std::nullopt;
    // Wider than a byte on purpose: "100:1" parses as 256 and is then refused by the range check
    // instead of wrapping to opcode 0. A "0x" prefix is refused too, since parsing stops at the x
    // before the end of the text.
    unsigned opcode = 0;
    const std::string_view opcodeText = text.substr(0, colon);
    const auto [end, error] = std::from_chars(opcodeText.data(), opcodeText.data() + opcodeText.size(), opcode, 16);
    // With the colon last, as in "11:", this text is empty and parseCount() gives nothing.
    const auto nth = parseCount(text.substr(colon + 1));
    if (opcodeText.empty() || error != std::errc{} || end != opcodeText.data() + opcodeText.size() || opcode > 0xFF || !nth
        || *nth == 0)
        return std::nullopt;
    return FaultPlan::OpcodeFault{kind, static_cast<std::uint8_t>(opcode), *nth};
}

// Applies one --fault NAME[=VALUE]; returns an error text or nothing.
std::optional<std::string> applyFault(std::string_view argument, FaultPlan& faults)
{
    // Splits at the first '='. Without one, find() gives npos and substr() takes the whole
    // argument as the name.
    const auto equals = argument.find('=');
    const std::string_view name = argument.substr(0, equals);
    const bool hasValue = equals != std::string_view::npos;
    const std::string_view valueText = hasValue ? argument.substr(equals + 1) : std::string_view{};
    // Parsed before the name is known, so an empty result is not yet an error. Each fault below
    // decides whether it needs a number.
    const auto value = parseCount(valueText);

    // For faults that are simply on or off. Even an empty value, as in "silent=", is refused, and
    // the field is then left untouched.
    const auto flag = [&](bool& field) -> std::optional<std::string> {
        if (hasValue)
            return "fault '" + std::string(name) + "' takes no value";
        field = true;
        return std::nullopt;
    };
    // Must run before *value is read: it returns the error text when there is no number and
    // nothing when the number can be used.
    const auto needsValue = [&]() -> std::optional<std::string> {
        if (!value)
            return "fault '" + std::string(name) + "' needs =N (a whole number)";
        return std::nullopt;
    };

    if (name == "silent")
        return flag(faults.silent);
    if (name == "wrong-chip")
        return flag(faults.wrongChip);
    if (name == "bad-md5")
        return flag(faults.badMd5);
    if (name == "boot-noise")
        return flag(faults.bootNoise);
    if (name == "refuse-baud")
        return flag(faults.refuseBaudChange);
    if (name == "stub-silent")
        return flag(faults.stubSilent);
    if (name == "slow-flash")
        return flag(faults.slowFlash);
    if (name == "rx-overflow") {
        if (auto error = needsValue())
            return error;
        // The count starts at 1, so 0 would name no event and is refused rather than silently
        // doing nothing.
        if (*value == 0)
            return std::string("rx-overflow counts from 1");
        faults.receiveOverflowAt = *value;
        return std::nullopt;
    }
    if (name == "flash-protected" || name == "flash-locked" || name == "flash-absent" || name == "flash-status-ff") {
        if (value)
            return "fault '" + std::string(name) + "' takes no value";
        // All four names set this one field, so the last one given on the command line wins.
        faults.flashState = name == "flash-protected" ? FaultPlan::FlashState::Protected
            : name == "flash-locked"                  ? FaultPlan::FlashState::Locked
            : name == "flash-absent"                  ? FaultPlan::FlashState::Absent
                                                      : FaultPlan::FlashState::StatusStuck;
        return std::nullopt;
    }
    if (name == "program-fail") {
        if (auto error = needsValue())
            return error;
        if (*value == 0)
            return std::string("program-fail counts from 1");
        faults.programFailBlock = *value;
        return std::nullopt;
    }
    if (name == "drop-after") {
        if (auto error = needsValue())
            return error;
        // Zero is accepted here, unlike for the faults that count from 1.
        faults.dropAfterFlashBytes = *value;
        return std::nullopt;
    }
    if (name == "lost-reply") {
        if (auto error = needsValue())
            return error;
        if (*value == 0)
            return std::string("lost-reply counts from 1");
        faults.lostReply = *value;
        return std::nullopt;
    }
    if (name == "lose-reply-to" || name == "corrupt-command") {
        // Uses the raw text, since "11:3" is not a whole number and leaves value empty.
        const auto fault = parseOpcodeFault(valueText, name == "lose-reply-to" ? FaultPlan::OpcodeFault::Kind::ReplyLost
                                                                               : FaultPlan::OpcodeFault::Kind::CommandCorrupt);
        if (!fault)
            return "fault '" + std::string(name) + "' needs =OPCODE:N (opcode in hex, N from 1)";
        // These add up: repeating the fault with other opcodes or counts keeps each entry, while
        // the single-field faults overwrite their earlier value.
        faults.opcodeFaults.push_back(*fault);
        return std::nullopt;
    }
    if (name == "corrupt-reply") {
        if (auto error = needsValue())
            return error;
        if (*value == 0)
            return std::string("corrupt-reply counts from 1");
        faults.corruptReply = *value;
        return std::nullopt;
    }
    if (name == "garble-above") {
        if (auto error = needsValue())
            return error;
        // Checked while still 64 bits wide, because the cast below would cut a larger number down
        // to an unrelated rate.
        if (*value > std::numeric_limits<std::uint32_t>::max())
            return std::string("garble-above takes a line rate");
        faults.garbleAboveBaud = static_cast<std::uint32_t>(*value);
        return std::nullopt;
    }
    if (name == "garble-every") {
        if (auto error = needsValue())
            return error;
        // The upper limit protects the narrowing cast; zero is refused because the count starts at
        // 1.
        if (*value == 0 || *value > std::numeric_limits<std::uint32_t>::max())
            return std::string("garble-every takes a byte count from 1");
        faults.garbleBytesPerFlip = static_cast<std::uint32_t>(*value);
        return std::nullopt;
    }
    if (name == "garble-seed") {
        if (auto error = needsValue())
            return error;
        faults.garbleSeed = *value;
        return std::nullopt;
    }
    if (name == "garble-after") {
        if (auto error = needsValue())
            return error;
        faults.garbleAfterBytes = *value;
        return std::nullopt;
    }
    if (name == "slow-replies") {
        if (auto error = needsValue())
            return error;
        faults.replyDelay = std::chrono::milliseconds(*value);
        return std::nullopt;
    }
    return "unknown fault '" + std::string(name) + "'";
}

} // namespace

// Six pairs of hex digits with five colons between them make exactly 17 characters. That length
// check also keeps every index below inside the text. Upper and lower case digits are both taken.
std::optional<std::array<std::uint8_t, 6>> parseMac(std::string_view text)
{
    std::array<std::uint8_t, 6> mac{};
    if (text.size() != 17)
        return std::nullopt;
    for (std::size_t byte = 0; byte < mac.size(); ++byte) {
        const std::string_view digits = text.substr(byte * 3, 2);
        // Pair n starts at 3n, so its separator sits just before it: for byte 1 the digits are at
        // 3 and 4 and the colon at 2. The first pair has none.
        if (byte > 0 && text[byte * 3 - 1] != ':')
            return std::nullopt;
        unsigned value = 0;
        for (const char digit : digits) {
            const int nibble = digit >= '0' && digit <= '9' ? digit - '0'
                : digit >= 'a' && digit <= 'f'             ? digit - 'a' + 10
                : digit >= 'A' && digit <= 'F'             ? digit - 'A' + 10
                                                           : -1;
            if (nibble < 0)
                return std::nullopt;
            // The high digit comes first: "34" gives 3, then 3 * 16 + 4 = 52, which is 0x34.
            value = value * 16 + static_cast<unsigned>(nibble);
        }
        mac[byte] = static_cast<std::uint8_t>(value);
    }
    return mac;
}

std::string_view usageLine()
{
    return "usage: esp32c3-sim --flash PATH [--init PATH] [--no-timing] [--usb-serial-jtag] [--latency MS] [--flash-id ID] "
           "[--efuse PATH] [--mac XX:XX:XX:XX:XX:XX] [--trace PATH] "
           "[--fault silent|wrong-chip|drop-after=N|lost-reply=N|corrupt-reply=N|lose-reply-to=OP:N|corrupt-command=OP:N|bad-md5|boot-noise|"
           "slow-replies=MS|refuse-baud|program-fail=N|stub-silent|garble-above=RATE|garble-after=N|garble-every=N|garble-seed=N]...";
}

// "C84016": manufacturer, type, capacity.
static std::optional<std::uint32_t> parseFlashId(std::string_view text)
{
    // Six digits of four bits fill 24 bits, so the shifts below cannot overflow the word.
    if (text.size() != 6)
        return std::nullopt;
    std::uint32_t id = 0;
    for (const char digit : text) {
        const int value = digit >= '0' && digit <= '9' ? digit - '0'
            : digit >= 'a' && digit <= 'f'           ? digit - 'a' + 10
            : digit >= 'A' && digit <= 'F'           ? digit - 'A' + 10
                                                     : -1;
        if (value < 0)
            return std::nullopt;
        // The first digit ends up highest, so "C84016" becomes 0xC84016 with the manufacturer in
        // the top byte of the three.
        id = id << 4 | static_cast<std::uint32_t>(value);
    }
    return id;
}

// Arguments are handled left to right, so a repeated option overrides its earlier value, and a bad
// argument ahead of --help is reported instead of the help. The program name must not be among the
// arguments, as it would be refused as unknown.
ParsedCommandLine parseCommandLine(std::span<const std::string_view> arguments)
{
    ParsedCommandLine result;
    SimOptions options;
    bool haveFlash = false;

    for (std::size_t i = 0; i < arguments.size(); ++i) {
        std::string_view option = arguments[i];
        std::optional<std::string_view> inlineValue;
        // Only the first '=' splits, so "--fault=lost-reply=3" becomes option "--fault" with value
        // "lost-reply=3". Arguments that do not start with "--" stay whole.
        if (const auto equals = option.find('='); option.starts_with("--") && equals != std::string_view::npos) {
            inlineValue = option.substr(equals + 1);
            option = option.substr(0, equals);
        }
        // Prefers the text after '='; otherwise it uses up the next argument by advancing the
        // loop's own index. It must therefore be called at most once per option, and only for
        // options that take a value.
        const auto takeValue = [&]() -> std::optional<std::string_view> {
            if (inlineValue)
                return inlineValue;
            if (i + 1 < arguments.size())
                return arguments[++i];
            return std::nullopt;
        };
        const bool takesValue = option == "--flash" || option == "--init" || option == "--trace" || option == "--fault"
            || option == "--latency" || option == "--flash-id" || option == "--efuse" || option == "--mac";

        if (option == "--help" || option == "-h") {
            result.helpRequested = true;
            return result;
        }
        // With "=something" attached the switch does not match here and falls through to the
        // unknown-argument error.
        if (option == "--no-timing" && !inlineValue) {
            options.timing = false;
            continue;
        }
        if (option == "--usb-serial-jtag" && !inlineValue) {
            options.usbSerialJtag = true;
            continue;
        }
        if (!takesValue) {
            // The index has not moved yet, so the message quotes the argument as typed, including
            // any "=value" cut off above.
            result.error = "unknown argument '" + std::string(arguments[i]) + "'";
            return result;
        }
        const auto value = takeValue();
        // Catches both an option at the end of the line and an empty value such as "--flash=".
        if (!value || value->empty()) {
            result.error = std::string(option) + " needs a value";
            return result;
        }
        if (option == "--flash") {
            options.flashFile = *value;
            haveFlash = true;
        } else if (option == "--init") {
            options.initialFlash = std::filesystem::path(*value);
        } else if (option == "--latency") {
            const auto milliseconds = parseCount(*value);
            if (!milliseconds) {
                result.error = "--latency needs a whole number of milliseconds";
                return result;
            }
            options.latency = std::chrono::milliseconds(*milliseconds);
        } else if (option == "--flash-id") {
            const auto id = parseFlashId(*value);
            if (!id) {
                result.error = "--flash-id needs a JEDEC ID of six hex digits, maker first (C84016)";
                return result;
            }
            options.faults.flashId = *id;
        } else if (option == "--efuse") {
            // readEfuseFile() writes its message straight into result.error, so a failure can
            // return at once.
            auto fuses = readEfuseFile(std::filesystem::path(*value), result.error);
            if (!fuses)
                return result;
            options.faults.security = *fuses;
        } else if (option == "--mac") {
            options.mac = parseMac(*value);
            if (!options.mac) {
                result.error = "--mac takes six hex bytes, e.g. 34:85:18:00:00:01";
                return result;
            }
        } else if (option == "--trace") {
            // The one value-taking option left after this branch is --fault, so the last condition
            // applies the fault and is true only when that gave an error.
            options.traceFile = std::filesystem::path(*value);
        } else if (auto error = applyFault(*value, options.faults)) {
            result.error = *error;
            return result;
        }
    }
    // Checked after the loop because --flash may stand anywhere on the line.
    if (!haveFlash) {
        result.error = "--flash PATH is required";
        return result;
    }
    result.options = std::move(options);
    return result;
}

} // namespace esp32c3sim
