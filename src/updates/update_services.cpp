/*
 * Returns the handle's shared update services, or an error text when the handle holds none.
 */
#include "updates/update_services.hpp"

namespace tavro {

std::expected<std::shared_ptr<UpdateServices>, std::string> update_services_of(const AppHandle& app) {
    if (!app.update_services) return std::unexpected(std::string("update services not started"));
    return app.update_services;
}

}  // namespace tavro
