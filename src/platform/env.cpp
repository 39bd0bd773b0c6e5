/*
 * Answers one process-wide Env, or the one an EnvInUse has put in its place.
 */
#include "platform/env.h"

namespace kestova {

namespace {

std::atomic<Env*>& env_in_use() {
    static std::atomic<Env*> in_use{nullptr};
    return in_use;
}

}  // namespace

Env& env() {
    static Env own;
    Env* in_use = env_in_use().load();
    return in_use != nullptr ? *in_use : own;
}

EnvInUse::EnvInUse(Env& env) : before_(env_in_use().exchange(&env)) {}

EnvInUse::~EnvInUse() {
    // Restores the previous one, so nested EnvInUse objects must end in reverse order.
    env_in_use().store(before_);
}

}  // namespace kestova
