#pragma once

// Every Persian text the core answers with, as the user reads it; each "{}" is filled in order.
namespace kestova {

// Checking a folder the user picked; "{}" takes the marker.
inline constexpr const char* kChosenFolderAbsentText =
    "پوشه انتخاب‌شده وجود ندارد.";
inline constexpr const char* kMarkerNotFoundText =
    "این پوشه معتبر به نظر نمی‌رسد: «{}» در آن یافت نشد.";

}  // namespace kestova
