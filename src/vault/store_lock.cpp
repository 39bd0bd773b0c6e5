#include "vault/store_lock.h"

namespace kestova {

std::shared_mutex& StoreLock::mutex() {
    static std::shared_mutex instance;
    return instance;
}

}  // namespace kestova
