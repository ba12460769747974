// The permission tables: the services' manifests and the resolved grants of
// window "main".
#pragma once

#include "config/app_context.hpp"

namespace quellmarch::config {

platform::PermissionManifests permission_manifests();
platform::ResolvedPermissions resolved_permissions(const BuiltInTexts& texts);

}  // namespace quellmarch::config
