/*
 * Words the failures of the client's commands for the user. A failed request is passed on to the
 * text functions of ApiError, and a command's own refusal gets a fixed sentence chosen by its
 * kind.
 */
#include "api/commands.h"
#include "api/texts.h"

namespace kestova {

std::string api_command_text(const ApiCommandError& error) {
    using Kind = ApiCommandError::Kind;
    // The status field plays no part in the choice. There is no default branch, so a compiler that
    // checks enum switches can point out a kind that was added without a text.
    switch (error.kind) {
        case Kind::Request:
            return api_error_text(error.api);
        case Kind::PathRefused:
            return kPathRefusedText;
        case Kind::ServerCooldown:
            return kServerCooldownText;
        case Kind::RequestsTooFast:
            return kRequestsTooFastText;
        case Kind::AppearanceRefused:
            return kLoginAppearanceFailedText;
        case Kind::FolderMissing:
            return kChosenFolderMissingText;
        case Kind::VideoKindInvalid:
            return kVideoKindInvalidText;
        case Kind::GameIdInvalid:
            return kGameIdInvalidText;
        case Kind::NoVideo:
            return kNoVideoText;
        case Kind::VideoHostNotAllowed:
            return kVideoHostNotAllowedText;
        case Kind::VideoTooLarge:
            return kVideoTooLargeText;
        case Kind::VideoDownloadFailed:
            return kVideoDownloadFailedText;
    }
    // Reached only with a value outside the enum.
    return kUnexpectedReplyText;
}

std::string video_command_text(const ApiCommandError& error) {
    if (error.kind == ApiCommandError::Kind::Request) {
        return describe_api_error(error.api);
    }
    return api_command_text(error);
}

}  // namespace kestova
