/*
 * Reports a graphics device when the given folder has an entry starting with "renderD", and
 * software only when none is found or listing fails.
 */
#include "platform/graphics.h"

#include <system_error>

namespace kestova::platform {

Graphics graphics_available(const std::filesystem::path& dri_folder) {
    std::error_code ec;
    for (std::filesystem::directory_iterator it(dri_folder, ec), end; !ec && it != end;
         it.increment(ec)) {
        if (it->path().filename().string().starts_with("renderD"))
            return Graphics::Device;
    }
    return Graphics::SoftwareOnly;
}

}  // namespace kestova::platform
