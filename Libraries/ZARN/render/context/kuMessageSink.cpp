/*
 * Sends user messages and yes/no questions through one atomically swapped function table, which
 * starts out as a stderr printer that answers No.
 */
#include "render/context/kuMessageSink.h"

#include <atomic>
#include <cstdio>

namespace ku::ZARN {
namespace {

void printMessage(const QString&, const QString& title, const QString& text)
{
    std::fprintf(stderr, "%s\n%s\n", title.toUtf8().constData(), text.toUtf8().constData());
}

bool answerNo(const QString& title, const QString& text, bool)
{
    printMessage(QString(), title, text);
    return false;
}

const kuMessageSink kDefault{printMessage, answerNo};
std::atomic<const kuMessageSink*> gSink{&kDefault};

} // namespace

// Only the pointer is kept, so a sink must stay alive while installed; null maps to kDefault, so
// gSink never holds null.
void installMessageSink(const kuMessageSink* sink) { gSink.store(sink ? sink : &kDefault); }

void showMessage(const QString& key, const QString& title, const QString& text)
{
    gSink.load()->show(key, title, text);
}

bool askYesNo(const QString& title, const QString& text, bool critical)
{
    return gSink.load()->ask(title, text, critical);
}

} // namespace ku::ZARN
