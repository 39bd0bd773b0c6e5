#pragma once

#include <filesystem>

namespace kestova::platform {

enum class Graphics { Device, SoftwareOnly };

// Device when `dri_folder` holds a render node (renderD*): a GPU the web view can composite on.
// Without one, OpenGL is a software rasteriser.
Graphics graphics_available(const std::filesystem::path& dri_folder = "/dev/dri");

}  // namespace kestova::platform
