#pragma once

#include "context/asset_store.hpp"
#include "toolkit/context.hpp"

namespace arvelle {

// The whole compiled-in application context. Every failure is fatal (raises toolkit::FatalError).
toolkit::AppContext build_app_context(AssetTable asset_table, CspHashList csp_hash_list,
                                      CspHashMap csp_hash_map);

} // namespace arvelle
