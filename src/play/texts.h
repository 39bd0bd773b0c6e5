#pragma once

// Every Persian text the play module answers with or shows, as the user reads it.
namespace kestova {

// Starting an installed game.
inline constexpr const char* kAlreadyRunningText =
    "این بازی هم‌اکنون در حال اجراست.";
inline constexpr const char* kIncompletePatchText =
    "فارسی‌ساز این بازی روی این سیستم ناقص است. لطفاً از بخش «نصب فارسی‌ساز» دوباره نصبش "
    "کنید.";
inline constexpr const char* kGameFolderMissingText =
    "پوشه نصب بازی پیدا نشد. لطفاً فارسی‌ساز را دوباره نصب "
    "کنید.";
inline constexpr const char* kPatchNotInstalledText =
    "ابتدا باید فارسی‌ساز این بازی نصب شود.";
inline constexpr const char* kPatchFilesMissingText =
    "فایل‌های فارسی‌ساز روی بازی پیدا نشدند (احتمالاً بازی دوباره نصب یا بررسی شده). لطفاً "
    "از "
    "بخش «نصب فارسی‌ساز» دوباره نصبش کنید.";
inline constexpr const char* kLaunchMessage = "در حال اجرای بازی…";
inline constexpr const char* kRunningMessage = "بازی اجرا شد.";
inline constexpr const char* kStartTaskFailedText = "خطای داخلی در اجرای بازی.";

// Starting the game's process; "{}" takes the system's text or the failure's code.
inline constexpr const char* kSpawnFailedText = "اجرای بازی ممکن نشد: {}";
inline constexpr const char* kElevationDeclinedText =
    "این بازی برای اجرا به دسترسی مدیر نیاز دارد و درخواست دسترسی تأیید نشد. دوباره تلاش کنید و "
    "در پنجره کنترل حساب کاربری (UAC) گزینه «بله» را انتخاب کنید.";
inline constexpr const char* kElevationFailedText =
    "این بازی برای اجرا به دسترسی مدیر نیاز دارد، اما درخواست دسترسی ناموفق بود (کد {}). لطفاً "
    "لانچر را ببندید و دوباره باز کنید.";

// Stopping the games, and the restart that does it.
inline constexpr const char* kRestartWhilePlayingText =
    "در حین اجرای بازی نمی‌توان لانچر را ری‌استارت کرد.";
inline constexpr const char* kRollbackTaskFailedLine =
    "خطای داخلی در بازگردانی فایل‌ها.";

// Games added by hand. The answer of an edit while custom-games.json is not a regular file or
// larger than 4 MiB.
inline constexpr const char* kDamagedListText =
    "فهرست بازی‌های دستی آسیب دیده است و بازنویسی "
    "نمی‌شود.";
inline constexpr const char* kFileNotFoundText = "فایل انتخاب‌شده پیدا نشد.";
inline constexpr const char* kNotExecutableText =
    "فایل انتخاب‌شده اجرایی نیست. یک فایل .exe انتخاب "
    "کنید.";
inline constexpr const char* kNotListedText = "این بازی در فهرست شما نیست.";
// Followed by the error's text.
inline constexpr const char* kSaveFailedText =
    "ذخیره فهرست بازی‌ها شکست خورد: ";
inline constexpr const char* kLaunchFailedText = "اجرای بازی شکست خورد: ";

}  // namespace kestova
