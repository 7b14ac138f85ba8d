/*
 * Builds the default update source from the compiled-in manifest URL and key.
 */
#include "core/update_source.hpp"

#include "core/build_config.hpp"

namespace tavro {

UpdateSource UpdateSource::built_in() {
    return UpdateSource{std::string(build_config::kUpdateManifestUrl), std::string(build_config::kUpdatePublicKey)};
}

}  // namespace tavro
