#pragma once

// SPI1's registers on the host, in front of a flash chip model: the stub's
// own flash code (built for the host) drives them as it drives the chip's,
// and each transaction it starts reaches the model as the flash would see it.

#include "esp32c3sim/flash/flash_chip_model.h"

#include <cstdint>
#include <map>

namespace stubtest {

class Spi1Model {
public:
    explicit Spi1Model(esp32c3sim::FlashChipModel& chip);
    ~Spi1Model();

    std::uint32_t read(std::uint32_t address) const;
    void write(std::uint32_t address, std::uint32_t value);

    // Transactions sent with a dual/quad phase or dummy clocks the commands
    // do not take: a single-line command set up wrong.
    int multiLineTransactions() const { return multiLine_; }

private:
    void run(std::uint32_t trigger);
    std::vector<std::uint8_t> dataOut(std::uint32_t bytes) const;
    void dataIn(const std::vector<std::uint8_t>& bytes);
    void checkSingleLine(bool dummyAllowed);

    esp32c3sim::FlashChipModel& chip_;
    std::map<std::uint32_t, std::uint32_t> registers_;
    int multiLine_ = 0;
};

} // namespace stubtest
