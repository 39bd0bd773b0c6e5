#pragma once

#include <memory>

#include "contract/command_table.h"
#include "contract/module_context.h"
#include "contract/shell.h"

namespace kestova {

// The one command dispatcher between the page and the back end. A synchronous command runs
// and answers inside invoke_handler; an asynchronous one is started as a task on the runtime's
// blocking pool and answers when it ends. Nobody waits for a task.
class Dispatcher {
public:
    Dispatcher(std::shared_ptr<const CommandTable> table,
               std::shared_ptr<const ModuleContext> context, Shell& shell)
        : table_(std::move(table)), context_(std::move(context)), shell_(shell) {}

    // False for an unknown name: the invocation is left unanswered for the shell. True: the
    // command has answered or its task will.
    bool invoke_handler(Invocation& invocation) const;

private:
    std::shared_ptr<const CommandTable> table_;
    std::shared_ptr<const ModuleContext> context_;
    Shell& shell_;
};

}  // namespace kestova
