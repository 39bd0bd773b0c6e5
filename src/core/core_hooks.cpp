/*
 * Holds the process's one CoreHooks object, built on first call.
 */
#include "core/core_hooks.h"

namespace kestova {

CoreHooks& core_hooks() {
    static CoreHooks hooks;
    return hooks;
}

}  // namespace kestova
