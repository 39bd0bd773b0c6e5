/*
 * Checks that declared command names and registered bodies match one to one, by filling a
 * CommandTable and reading its list of disagreements. The first test uses the real registration
 * functions and expects an empty list; the second creates mismatches.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "contract/command_table.h"
#include "core/modules.h"
#include "core/startup_report.h"
#include "platform/env.h"

namespace kestova {
namespace {

Reply nothing(const CommandCall&) {
    return Reply::value(nullptr);
}

TEST(CommandContract, EveryDeclaredCommandHasExactlyOneBodyAndEveryBodyADeclaration) {
    CommandTable table;
    Env files;
    ModuleContext context;
    context.env = &files;
    register_core_commands(table);
    register_modules(table, context);
    EXPECT_EQ(table.disagreements(), std::vector<std::string>{});
}

TEST(CommandContract, AMissingBodyASecondBodyAndAnUndeclaredNameAreEachNamed) {
    CommandTable table;
    // Gives every declared command but startup_report a body, so the next call makes a second one
    // for is_installed.
    for (const CommandSpec& command : command_specs()) {
        if (command.name != commands::startup_report)
            table.set_body(command.name, nothing);
    }
    table.set_body(commands::is_installed, nothing);
    // The undeclared name is refused, yet still appears in the report.
    EXPECT_FALSE(table.set_body("install_patches", nothing));
    EXPECT_EQ(table.disagreements(),
              (std::vector<std::string>{"startup_report: 0 bodies", "is_installed: 2 bodies",
                                        "install_patches: not declared"}));
}

}  // namespace
}  // namespace kestova
