#pragma once

// Every Persian text the package store answers with or reports, as the user reads it.
namespace kestova {

// The store's commands.
inline constexpr const char* kStatsReadFailedText = "خواندن وضعیت حافظه ناموفق بود.";
inline constexpr const char* kRepairFailedText = "ترمیم فایل‌ها ناموفق بود.";

// Downloading a blob; the first two are followed by the cause, "{}" takes the HTTP status.
inline constexpr const char* kInvalidBlobText = "فایل دریافتی معتبر نبود: ";
inline constexpr const char* kBlobNotStoredText = "فایل دریافتی ذخیره نشد: ";
inline constexpr const char* kBlobDownloadFailedText = "دریافت فایل با خطا مواجه شد ({}).";

// Verifying the store; "{}" takes the number of blobs removed, the last is followed by the cause.
inline constexpr const char* kBrokenBlobsRemovedText =
    "{} فایل آسیب‌دیده از حافظه حذف شد و در اجرای بعدی "
    "دوباره "
    "دریافت "
    "می‌شود.";
inline constexpr const char* kNothingToRepairText =
    "حافظه محتوا بررسی شد؛ موردی برای ترمیم یافت نشد.";
inline constexpr const char* kVerifyFailedText = "بررسی حافظه محتوا ناموفق بود: ";

// Clearing the store.
inline constexpr const char* kClearWhilePlayingText =
    "تا زمانی که بازی در حال اجراست نمی‌توان حافظه را پاک کرد.";
// While the vault is in use.
inline constexpr const char* kVaultInUseText =
    "حافظه در حال استفاده است؛ پس از پایان نصب دوباره تلاش کنید.";

}  // namespace kestova
