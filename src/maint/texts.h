#pragma once

// Every Persian text the maintenance module answers with, as the user reads it.
namespace kestova {

// Installing the launcher for this user; followed by the cause.
inline constexpr const char* kInstallFolderFailedText = "ایجاد پوشه نصب شکست خورد: ";
inline constexpr const char* kCopyFailedText = "کپی فایل شکست خورد: ";

// Updating the launcher.
inline constexpr const char* kUpdateUnderWayText =
    "بروزرسانی لانچر هم‌اکنون در جریان است.";
inline constexpr const char* kUpdateWhilePlayingText =
    "در حین اجرای بازی نمی‌توان لانچر را بروزرسانی "
    "کرد.";
inline constexpr const char* kNoUpdateText = "بروزرسانی جدیدی موجود نیست.";
// The failure text of a package that is no program for this machine, or too large to be one.
inline constexpr const char* kNotForThisMachineText = "بسته بروزرسانی برای این سیستم نیست.";
// Followed by the failure's own text.
inline constexpr const char* kUpdaterUnavailableText = "سرویس بروزرسانی در دسترس نیست: ";
inline constexpr const char* kUpdateCheckFailedText = "بررسی بروزرسانی ناموفق بود: ";
inline constexpr const char* kUpdateFailedText =
    "نصب بروزرسانی ناموفق بود و نسخه فعلی دست‌نخورده باقی "
    "ماند: ";

}  // namespace kestova
