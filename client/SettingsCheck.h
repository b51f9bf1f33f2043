#pragma once

#include <QString>

namespace ku::client {

// Why the user's settings files cannot be read back or written, or empty
// when they can: checked once at start, so a run whose changes would be lost
// says so before the user makes them.
QString unstorableSettingsReason(const QString& product);

}  // namespace ku::client
