/*
 * Gives two forms of Elevation. The system one never requires elevation and fails every elevated
 * start; the fake one always requires it, then gives a preset error or starts the program as an
 * ordinary job with the launcher's own rights.
 */
#include <optional>

#include "platform/elevation.h"

namespace kestova::platform {
namespace {

class SystemElevation final : public Elevation {
public:
    bool required(const std::filesystem::path&) const override { return false; }
    Result<Process, ElevationError> start_elevated(const std::filesystem::path&,
                                                   const std::filesystem::path&) override {
        // Code 0: no system call was made that could have given an error number.
        return fail(ElevationError{ElevationError::Kind::Failed, 0});
    }
};

class FakeElevation final : public Elevation {
public:
    explicit FakeElevation(std::optional<ElevationError> answer) : answer_(answer) {}
    bool required(const std::filesystem::path&) const override { return true; }
    Result<Process, ElevationError> start_elevated(
        const std::filesystem::path& exe, const std::filesystem::path& working_dir) override {
        // A set answer wins before anything is started.
        if (answer_)
            return fail(*answer_);
        JobSpec job_spec;
        job_spec.argv = {exe.string()};
        job_spec.working_folder = working_dir;
        job_spec.output = Output::Null;
        auto started = Process::start(job_spec);
        // The job's error number is carried over, so a missing program's ENOENT arrives as code 2.
        if (!started)
            return fail(ElevationError{ElevationError::Kind::Failed,
                                       static_cast<std::uint32_t>(started.error().code)});
        return std::move(*started);
    }

private:
    std::optional<ElevationError> answer_;
};

}  // namespace

std::unique_ptr<Elevation> system_elevation() {
    return std::make_unique<SystemElevation>();
}

std::unique_ptr<Elevation> fake_elevation(std::optional<ElevationError> answer) {
    return std::make_unique<FakeElevation>(answer);
}

}  // namespace kestova::platform
