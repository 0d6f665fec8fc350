/*
 * Rewrites a command's clean replies into what a host would see, by passing them through one
 * buffer and a few fields that outlive the command. Each result depends on the commands before it,
 * so apply() must see them in the order they were served. unknownOpcode() builds failures from
 * what apply() last noted and runs them through it too, so they leave leftovers of their own.
 */
#include "esp32c3sim/rom/reply_fields.h"

#include <algorithm>

namespace esp32c3sim {

bool ReplyFields::keepsErrorByte(std::uint8_t opcode)
{
    switch (static_cast<Opcode>(opcode)) {
    case Opcode::SpiSetParams:
    case Opcode::FlashBegin:
    case Opcode::FlashData:
    case Opcode::FlashDeflBegin:
    case Opcode::FlashDeflData:
    case Opcode::MemBegin:
    case Opcode::MemData:
    case Opcode::MemEnd:
        return true;
    default:
        return false;
    }
}

void ReplyFields::apply(std::uint8_t opcode, std::vector<Response>& replies)
{
    const bool setsValue = opcode == static_cast<std::uint8_t>(Opcode::ReadReg)
        || opcode == static_cast<std::uint8_t>(Opcode::Sync);
    for (Response& reply : replies) {
        // A failed READ_REG leaves value_ alone, so its reply repeats the older value.
        if (setsValue && reply.ok())
            value_ = reply.value;
        reply.value = value_;
        if (!reply.ok())
            errorByte_ = static_cast<std::uint8_t>(reply.error);
        else if (!keepsErrorByte(opcode))
            errorByte_ = 0;

        // Payload, then status and error byte; the two bytes after them are
        // never written by the ROM.
        const std::size_t end = reply.payload.size();
        // The buffer only grows: after a 32-byte payload, an empty reply overwrites bytes 0 and 1
        // and shows old bytes 2 and 3 as its tail.
        if (buffer_.size() < end + 4)
            buffer_.resize(end + 4, 0);
        std::copy(reply.payload.begin(), reply.payload.end(), buffer_.begin());
        buffer_[end] = reply.ok() ? 0 : 1;
        buffer_[end + 1] = errorByte_;
        reply.statusTail = {errorByte_, buffer_[end + 2], buffer_[end + 3]};
    }
    // A command with no replies keeps the earlier opcode and count.
    if (!replies.empty()) {
        lastOpcode_ = replies.front().opcode;
        lastFrameCount_ = replies.size();
    }
}

std::vector<Response> ReplyFields::unknownOpcode()
{
    std::vector<Response> replies(lastFrameCount_, Response{lastOpcode_, 0, {}, RomError::InvalidMessage, {}});
    apply(lastOpcode_, replies);
    return replies;
}

} // namespace esp32c3sim
