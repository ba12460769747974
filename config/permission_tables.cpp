#include "config/permission_tables.hpp"

namespace quellmarch::config {

// No table is written yet: the gate refuses every page call.
platform::PermissionManifests permission_manifests() { return {}; }

platform::ResolvedPermissions resolved_permissions(const BuiltInTexts&) { return {}; }

}  // namespace quellmarch::config
