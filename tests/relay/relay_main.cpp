// line-relay: the line-fault relay as a program, for trying a host against a
// target by hand.
//
//   line-relay --target /dev/pts/N [--fault KIND:OPCODE:N]...
//
// KIND is swallow-reply, corrupt-block or swallow-command; OPCODE in hex; N
// from 1, or "every". The first line of output is the pseudo-terminal the
// host opens; SIGTERM or SIGINT ends it.

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <unistd.h>

#include "line_relay.h"

namespace {

volatile std::sig_atomic_t stopRequested = 0;

void requestStop(int)
{
    stopRequested = 1;
}

bool parseFault(const std::string& text, relay::Fault& fault)
{
    const auto first = text.find(':');
    const auto second = text.find(':', first + 1);
    if (first == std::string::npos || second == std::string::npos)
        return false;
    const std::string kind = text.substr(0, first);
    if (kind == "swallow-reply")
        fault.kind = relay::Fault::Kind::SwallowReply;
    else if (kind == "corrupt-block")
        fault.kind = relay::Fault::Kind::CorruptBlock;
    else if (kind == "swallow-command")
        fault.kind = relay::Fault::Kind::SwallowCommand;
    else
        return false;
    char* end = nullptr;
    const unsigned long opcode = std::strtoul(text.c_str() + first + 1, &end, 16);
    if (end != text.c_str() + second || opcode > 0xFF)
        return false;
    fault.opcode = static_cast<std::uint8_t>(opcode);
    const std::string nth = text.substr(second + 1);
    if (nth == "every") {
        fault.nth = relay::Fault::kEvery;
        return true;
    }
    const unsigned long count = std::strtoul(nth.c_str(), &end, 10);
    fault.nth = static_cast<unsigned>(count);
    return *end == '\0' && count >= 1;
}

} // namespace

int main(int argc, char* argv[])
{
    std::string target;
    std::vector<relay::Fault> faults;
    for (int i = 1; i < argc; ++i) {
        relay::Fault fault{};
        if (std::strcmp(argv[i], "--target") == 0 && i + 1 < argc) {
            target = argv[++i];
        } else if (std::strcmp(argv[i], "--fault") == 0 && i + 1 < argc && parseFault(argv[i + 1], fault)) {
            faults.push_back(fault);
            ++i;
        } else {
            target.clear();
            break;
        }
    }
    if (target.empty()) {
        std::fprintf(stderr, "usage: line-relay --target DEVICE [--fault KIND:OPCODE:N|every]...\n");
        return 2;
    }
    std::signal(SIGTERM, requestStop);
    std::signal(SIGINT, requestStop);
    try {
        relay::LineRelay line(target, faults);
        std::printf("%s\n", line.hostDevice().c_str());
        std::fflush(stdout);
        while (!stopRequested)
            ::pause();
        line.stop();
        std::fprintf(stderr, "line-relay: %u fault(s) injected\n", line.injected());
    } catch (const std::exception& error) {
        std::fprintf(stderr, "line-relay: %s\n", error.what());
        return 1;
    }
    return 0;
}
