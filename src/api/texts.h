#pragma once

// Every Persian text the server client answers with, as the user reads it. Texts from the
// server itself are shown as they come.
namespace kestova {

// The display of an ApiError, and a server error without a message of its own.
inline constexpr const char* kNoConnectionText =
    "ارتباط با سرور برقرار نشد. اتصال اینترنت را بررسی کنید.";
inline constexpr const char* kSignInAgainText = "لطفاً دوباره وارد شوید.";
inline constexpr const char* kInsecureServerText = "آدرس سرور امن نیست.";
inline constexpr const char* kUnexpectedReplyText = "پاسخ نامعتبر از سرور دریافت شد.";
inline constexpr const char* kFallbackServerMessage = "خطای نامشخص از سرور.";

// Requests passed through for the page.
inline constexpr const char* kPathRefusedText = "مسیر درخواست مجاز نیست.";
inline constexpr const char* kServerCooldownText =
    "سرور موقتاً درخواست‌های بیشتری نمی‌پذیرد. کمی بعد دوباره تلاش کنید.";
inline constexpr const char* kRequestsTooFastText =
    "درخواست‌ها بیش از حد سریع ارسال شدند. چند لحظه صبر کنید.";

// The sign-in screen's settings and the install-path check.
inline constexpr const char* kLoginAppearanceFailedText = "دریافت تنظیمات صفحه ورود ممکن نشد.";
inline constexpr const char* kChosenFolderMissingText =
    "پوشه انتخاب‌شده وجود ندارد.";

// Game videos.
inline constexpr const char* kVideoHostNotAllowedText = "آدرس این ویدئو مجاز نیست.";
inline constexpr const char* kVideoTooLargeText = "حجم این ویدئو برای پخش در لانچر زیاد است.";
inline constexpr const char* kVideoDownloadFailedText = "دریافت ویدئو ممکن نشد.";
inline constexpr const char* kVideoKindInvalidText = "نوع ویدئو نامعتبر است.";
inline constexpr const char* kGameIdInvalidText = "شناسه بازی نامعتبر است.";
inline constexpr const char* kNoVideoText = "برای این بازی ویدئویی ثبت نشده است.";

}  // namespace kestova
