#include "core/dispatcher.h"

#include "runtime/runtime.h"

namespace kestova {

namespace {

// An exception escaping a body ends the process at once: `noexcept` turns it
// into std::terminate instead of a command that never answers.
Reply run_body(const CommandTable::Entry& entry, const Json& args, const ModuleContext& context,
               Shell& shell) noexcept {
    auto checked = check_args(*entry.command_spec, args);
    if (!checked) {
        return Reply::error(invalid_args_text(checked.error().key, entry.command_spec->name));
    }
    if (!entry.body) {
        return Reply::error(not_available_text(entry.command_spec->name));
    }
    const CommandCall call{*checked, context, shell};
    return entry.body(call);
}

}  // namespace

bool Dispatcher::invoke_handler(Invocation& invocation) const {
    const CommandTable::Entry* entry = table_->find(invocation.command);
    if (entry == nullptr) {
        return false;
    }
    if (entry->command_spec->kind == CommandKind::Sync) {
        invocation.responder.answer(run_body(*entry, invocation.args, *context_, shell_));
        return true;
    }
    // The task keeps the table and the context alive by its own handles.
    runtime::post_blocking([table = table_, context = context_, shell = &shell_, entry,
                            args = std::move(invocation.args), responder = invocation.responder] {
        responder.answer(run_body(*entry, args, *context, *shell));
    });
    return true;
}

}  // namespace kestova
