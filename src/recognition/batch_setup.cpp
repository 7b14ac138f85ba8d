#include "recognition/batch_setup.hpp"

namespace tavro {

RecognitionEnv start_recognition_env(const AppHandle& app) {
    app.state->cancel_requested->exchange(false);
    RecognitionEnv env;
    env.events = app.events.get();
    env.cancel_requested = app.state->cancel_requested;
    return env;
}

}  // namespace tavro
