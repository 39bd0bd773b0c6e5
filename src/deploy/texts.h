#pragma once

// Every Persian text the deployment engine reports, as the user reads it; each "{}" is filled in
// order.
namespace kestova {

// Rolling back; "{}" take the game file, the error and the backup.
inline constexpr const char* kRestoreFailedText =
    "{} — بازگردانی ناموفق ({}); پشتیبان در {} نگه داشته شد";
inline constexpr const char* kRestoreUnverifiedText =
    "{} — نسخه بازگردانده‌شده تایید نشد؛ پشتیبان در {} نگه داشته شد";
inline constexpr const char* kChangedSinceInstallText =
    "{} — پس از نصب تغییر کرده بود و دست‌نخورده ماند؛ پشتیبان در {} نگه داشته شد";
inline constexpr const char* kGameFolderGoneText =
    "{} — پوشه بازی دیگر وجود ندارد؛ پشتیبان در {} نگه داشته شد";
inline constexpr const char* kUnaccountedBackupText =
    "{} — پشتیبانی که سابقه نصب به آن اشاره نمی‌کند نگه داشته شد";

// The line of BACKUP-README.txt in a backup folder an earlier install left.
inline constexpr const char* kEarlierBackupsKeptLine =
    "پشتیبان‌های یک نصب پیشین که پیش از نصب تازه کنار گذاشته شد.";

// The head of BACKUP-README.txt in a kept backup folder.
inline constexpr const char* kBackupReadmeHeader =
    "فایل‌های اصلی بازی که هنگام حذف فارسی‌ساز قابل بازگردانی نبودند.\r\n"
    "هر خط مسیر فایل در بازی و محل نسخه پشتیبان آن را نشان می‌دهد.\r\n"
    "می‌توانید آن‌ها را دستی به مسیرشان برگردانید.\r\n"
    "\r\n";

// Start-up recovery.
inline constexpr const char* kJournalScanFailedText = "خطا در خواندن ژورنال بازیابی: {}";
inline constexpr const char* kPartialRecoveryText =
    "بازیابی ناقص از نشست قبلی ({}): {} فایل قابل حذف نبود";
inline constexpr const char* kRecoveredText =
    "بازیابی خودکار: {} فایل بازی به حالت اصلی بازگردانده شد.";
inline constexpr const char* kKeptFolderText =
    "نسخه‌های پشتیبان فایل‌های اصلی بازی در {} نگه داشته شده‌اند؛ راهنمای آن‌ها در BACKUP-README.txt است.";

// Clearing the recovery state.
inline constexpr const char* kClearWhileInstalledText =
    "تا زمانی که فارسی‌ساز روی بازی نصب است نمی‌توان سوابق بازیابی را پاک کرد. ابتدا لانچر را ببندید.";

// Expanding zip archives.
inline constexpr const char* kNoRoomDetailText =
    "{} — {} مگابایت لازم است و {} مگابایت در {} آزاد است";
inline constexpr const char* kNameClashText =
    "نام یک فایل و یک پوشه در پوشه بازی یکی می‌شود: {}";
inline constexpr const char* kNoRoomText = "فضای خالی دیسک برای باز کردن بایگانی کافی نیست: {}";
inline constexpr const char* kClashingPairText = "{} و {}";

}  // namespace kestova
