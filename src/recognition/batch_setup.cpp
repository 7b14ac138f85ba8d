/*
 * Builds a run's RecognitionEnv from the app handle. temp_parent and http keep their defaults, and
 * events points at the app's sink without owning it.
 */
#include "recognition/batch_setup.hpp"

namespace tavro {

RecognitionEnv start_recognition_env(const AppHandle& app) {
    app.state->recognition_abandon_requested->store(false);
    app.state->cancel_requested->store(false);
    RecognitionEnv env;
    env.events = app.events.get();
    env.cancel_requested = app.state->cancel_requested;
    env.abandon_requested = app.state->recognition_abandon_requested;
    return env;
}

}  // namespace tavro
