#pragma once

#include "base/console.h"
#include "loader/security_info.h"
#include "write/image.h"

namespace engine {

// How one image goes to a chip in the security state it is in.
struct ImageRoute {
    enum class Form {
        Compressed,    // FLASH_DEFL_* (the usual write)
        Plain,         // FLASH_BEGIN/DATA as sent: Secure Download Mode takes nothing else
        ChipEncrypted, // FLASH_BEGIN/DATA, the chip encrypting with its own key
    };
    Form form = Form::Compressed;
    // The chip's MD5 of the flash can be asked for and compared with the
    // image: not in Secure Download Mode, not over ciphertext the chip made.
    bool md5Comparable = true;
};

// Decides how `image` goes, before anything is written, and says so in one
// line where it is not the usual write. On a chip with flash encryption a
// plain app image is written encrypted by the chip; anything else is taken
// as encrypted already. Throws FatalError, nothing written, where the image
// cannot run on the chip and the chip cannot make it run (a plain app image
// and manual encryption burnt off). With Secure Boot on, an app image with
// no signature block gets a warning. `--force` lifts none of this.
ImageRoute routeImage(const FlashImage& image, const SecurityInfo& security, const Console& console);

// After the write: what was checked where the MD5 could not be compared.
void reportUnverified(const ImageRoute& route, const Console& console);

} // namespace engine
