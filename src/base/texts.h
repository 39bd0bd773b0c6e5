#pragma once

// Every Persian text the base layer reports, as the user reads it; each "{}" is filled in order.
namespace kestova {

// The progress of an install; "{}" take the files done and their total.
inline constexpr const char* kDownloadingMessage =
    "در حال دریافت فارسی‌ساز…";
inline constexpr const char* kDeployingMessage =
    "در حال نصب فارسی‌ساز ({} از {})";

}  // namespace kestova
