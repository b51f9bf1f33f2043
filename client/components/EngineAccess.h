#pragma once

// How the program's own tools and preference panels reach the engine: the
// bound engine's API by default; tests put an engine of their own here.
namespace ku::ZARN {
class API;
}

namespace ku::client::components {

using ApiSource = ku::ZARN::API* (*)();
// The engine's API, or null while none is bound.
ku::ZARN::API* engineApi();
// Null restores the bound engine.
void setApiSource(ApiSource source);

}  // namespace ku::client::components
