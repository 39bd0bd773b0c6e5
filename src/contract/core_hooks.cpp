/*
 * Gives CoreHooks its default hardening, which acts through the platform's system calls.
 */
#include "contract/core_hooks.h"

#include "platform/hardening.h"

namespace kestova {

void default_dll_hardening() {
    platform::harden_dll_search_path(platform::system_dll_hardening());
}

}  // namespace kestova
