#pragma once

// Every Persian text the install module answers with or reports, as the user reads it; each "{}"
// is filled in order.
namespace kestova {

// The package's compression dictionary.
inline constexpr const char* kDictionaryUnavailableText =
    "دیکشنری فشرده‌سازی بسته در دسترس نیست.";
inline constexpr const char* kDictionaryUnpackText =
    "دیکشنری فشرده‌سازی بسته قابل بازگشایی نبود.";
inline constexpr const char* kDictionaryInvalidText =
    "دیکشنری فشرده‌سازی بسته معتبر نبود.";

// Finding the game's executable; "{}" takes the configured name.
inline constexpr const char* kExeNameRefusedText =
    "نام فایل اجرایی ثبت‌شده برای این بازی معتبر نیست.";
inline constexpr const char* kGameFolderUnreadableText = "پوشه بازی قابل خواندن نیست.";
inline constexpr const char* kNoExecutableText = "هیچ فایل اجرایی در پوشه بازی پیدا نشد.";
inline constexpr const char* kSeveralExecutablesText =
    "چند فایل اجرایی در این پوشه وجود دارد. مدیر باید نام فایل اجرایی را در پنل تعیین کند.";
inline constexpr const char* kExeNotFoundText =
    "فایل اجرایی «{}» در پوشه انتخاب‌شده یافت نشد.";

// Installing a patch; "{}" takes a folder, a cause or the reason the old version stays.
inline constexpr const char* kPreviousVersionKeptText =
    "برای نصب دوباره، ابتدا باید نسخه قبلی حذف شود. {}";
inline constexpr const char* kRemovingPreviousMessage =
    "در حال حذف نسخه قبلی فارسی‌ساز…";
inline constexpr const char* kPathsNotChosenText = "ابتدا باید مسیرهای نصب این بازی انتخاب شوند.";
inline constexpr const char* kGamePathNotSetText = "مسیر نصب بازی ثبت نشده است.";
inline constexpr const char* kGameInstallFolderGoneText = "پوشه نصب بازی دیگر وجود ندارد: {}";
inline constexpr const char* kModFolderGoneText = "پوشه ماد دیگر وجود ندارد: {}";
inline constexpr const char* kManifestMessage =
    "در حال دریافت فهرست فایل‌ها…";
inline constexpr const char* kInvalidReplyText = "پاسخ نامعتبر سرور.";
inline constexpr const char* kNoPackageText =
    "بسته‌ای برای این بازی منتشر نشده است.";
inline constexpr const char* kInstallFailedText =
    "نصب فارسی‌ساز ناموفق بود: {}";
inline constexpr const char* kInstallTaskFailedText =
    "خطای داخلی در نصب فارسی‌ساز.";
inline constexpr const char* kInstallingMessage = "در حال نصب فارسی‌ساز…";
inline constexpr const char* kActivatingModMessage =
    "در حال فعال‌سازی ماد در بازی…";
inline constexpr const char* kActivationFailedText =
    "فعال‌سازی ماد ناموفق بود: {}";
inline constexpr const char* kInstalledMessage =
    "فارسی‌ساز با موفقیت نصب شد.";

// Downloading the package's files.
inline constexpr const char* kStoreCheckTaskFailedText = "خطای داخلی در بررسی حافظه محتوا.";
inline constexpr const char* kDownloadTaskFailedText = "خطای داخلی در دریافت فایل.";

// One operation at a time on a game.
inline constexpr const char* kGameBusyText = "عملیات دیگری روی این بازی در جریان است.";

// Start-up recovery of installation records; "{}" takes a path or a game id.
inline constexpr const char* kDamagedRecordKeptText =
    "سابقه نصب آسیب‌دیده در {} نگه داشته شد.";
inline constexpr const char* kUninstallFinishedLine =
    "حذف فارسی‌ساز یکی از بازی‌ها (شناسه {}) نیمه‌کاره مانده بود و کامل شد.";
inline constexpr const char* kRecordResetLine =
    "فارسی‌ساز یکی از بازی‌ها (شناسه {}) ناقص ثبت شده بود و بازنشانی شد. لطفاً از بخش «نصب فارسی‌ساز» دوباره نصبش کنید.";

// Uninstalling a patch; "{}" takes a count, a sample name or the failure's text.
inline constexpr const char* kUninstallTaskFailedText =
    "خطای داخلی در حذف فارسی‌ساز.";
inline constexpr const char* kCloseGameText =
    "ابتدا بازی را ببندید، سپس فارسی‌ساز را حذف کنید.";
inline constexpr const char* kNothingToUninstallText =
    "فارسی‌سازی برای این بازی نصب نیست.";
inline constexpr const char* kFilesNotRemovedText =
    "{} فایل فارسی‌ساز قابل حذف نبود؛ احتمالاً بازی یا برنامه دیگری آن‌ها را باز نگه داشته است.          بازی را کاملاً ببندید و دوباره «حذف فارسی‌ساز» را بزنید.";
inline constexpr const char* kSampleText = " نمونه: {}";
inline constexpr const char* kUninstallingMessage = "در حال حذف فارسی‌ساز…";
inline constexpr const char* kUninstallIncompleteText =
    "حذف فارسی‌ساز کامل نشد. فایل‌های پشتیبان حفظ شدند: {}";
inline constexpr const char* kUninstalledMessage = "فارسی‌ساز حذف شد.";

// Running the package's install script; "{}" takes minutes, a code, a name or a reason.
inline constexpr const char* kScriptTimedOutText =
    "اسکریپت نصب در مهلت {} دقیقه‌ای تمام نشد.";
inline constexpr const char* kScriptStoppedText =
    "اسکریپت نصب به‌صورت غیرمنتظره متوقف شد.";
inline constexpr const char* kScriptSucceededText = "اسکریپت نصب با موفقیت اجرا شد.";
inline constexpr const char* kScriptExitCodeText = "اسکریپت نصب با کد خطای {} پایان یافت.";
inline constexpr const char* kScriptNotInPackageText = "اسکریپت نصب «{}» در بسته یافت نشد.";
inline constexpr const char* kScriptStartFailedText = "اجرای اسکریپت نصب ممکن نبود: {}";
inline constexpr const char* kRollbackProblemText = " — بازگردانی ناقص: {}";
inline constexpr const char* kScriptPackageWithoutScriptText =
    "این بسته به‌صورت اسکریپتی تعریف شده اما اسکریپت نصبی ندارد.";
inline constexpr const char* kScriptTaskFailedText = "خطای داخلی در اجرای اسکریپت نصب.";
inline constexpr const char* kStagingTaskFailedText =
    "خطای داخلی در پاک‌سازی فایل‌های نصب.";
inline constexpr const char* kScriptRunningMessage =
    "در حال اعمال تغییرات روی فایل‌های بازی…";
inline constexpr const char* kStagingCleanupMessage =
    "در حال پاک‌سازی فایل‌های موقت نصب…";

}  // namespace kestova
