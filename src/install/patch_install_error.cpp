/*
 * Turns a failed patch install into one message. The kind of the error picks the step's text,
 * which is a fixed sentence, a template filled with a detail, or the text built by a helper for
 * that sort of failure. The kind also decides which other member of the error is read. Problems
 * met while restoring are then added at the end.
 */
#include "install/install_flow.h"
#include "install/texts.h"
#include "util/placeholder.h"

namespace kestova {

namespace {

std::string step_text(const PatchInstallError& error) {
    using Kind = PatchInstallError::Kind;
    // There is no default label, so a compiler that warns about unhandled enumerators can point
    // here when a kind is added.
    switch (error.kind) {
        case Kind::GameBusy:
            return kGameBusyText;
        case Kind::PreviousVersionKept:
            return fill_placeholders(kPreviousVersionKeptText,
                                     {restore_error_text(error.previous)});
        case Kind::Request:
            return api_error_text(error.api);
        case Kind::PathsNotChosen:
            return kPathsNotChosenText;
        case Kind::GamePathNotSet:
            return kGamePathNotSetText;
        case Kind::GameFolderGone:
            return fill_placeholders(kGameInstallFolderGoneText, {error.detail});
        case Kind::ModFolderGone:
            return fill_placeholders(kModFolderGoneText, {error.detail});
        case Kind::GameExe:
            return game_exe_error_text(error.exe);
        case Kind::InvalidReply:
            return kInvalidReplyText;
        case Kind::NoPackage:
            return kNoPackageText;
        case Kind::ScriptNotNamed:
            return kScriptPackageWithoutScriptText;
        case Kind::Download:
            return package_download_text(error.download);
        case Kind::TaskFailed:
            return kInstallTaskFailedText;
        case Kind::Deployment:
            return fill_placeholders(kInstallFailedText, {error.deployment.text_with_cause()});
        case Kind::Dictionary:
            return dictionary_error_text(error.dictionary);
        case Kind::Activation:
            // Activation reads its cause from the same deployment member as a failed deployment;
            // only the template around it differs.
            return fill_placeholders(kActivationFailedText, {error.deployment.text_with_cause()});
        case Kind::ScriptNotInPackage:
            return script_not_in_package_text(error.detail);
        case Kind::ScriptTaskFailed:
            return kScriptTaskFailedText;
        case Kind::Script:
            return script_failure_text(error.script);
        case Kind::StagingTaskFailed:
            return kStagingTaskFailedText;
    }
    // Reached when the kind matches no case above, so a text is still returned.
    return kInstallTaskFailedText;
}

}  // namespace

std::string patch_install_error_text(const PatchInstallError& error) {
    // The suffix is asked for whatever the kind, so a step's own text need not mention restore
    // problems.
    return step_text(error) + rollback_problem_suffix(error.restore_problems);
}

}  // namespace kestova
