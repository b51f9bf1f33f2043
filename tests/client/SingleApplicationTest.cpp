/*
 * Runs the receiving and the sending side of the single-instance channel in one process. A helper
 * thread writes a raw frame to the application's own local socket while the main thread keeps
 * handling events, because the application object that answers lives there. The test then compares
 * the returned bytes with the signals a spy recorded. The guard check and initialize() have to
 * come before the first frame.
 */
#include "singleinstance/QtSingleApplication.h"

#include <QDataStream>
#include <QElapsedTimer>
#include <QLocalSocket>
#include <QSignalSpy>

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace {

QtSingleApplication* app()
{
    return qobject_cast<QtSingleApplication*>(QCoreApplication::instance());
}

// Sends one frame from another thread, as a later start would; answers the acknowledgement.
QByteArray sendRaw(const QString& socketPath, quint32 declaredSize, const QByteArray& body)
{
    // Written by the worker thread and read here only after join(), so it needs no lock.
    QByteArray reply;
    std::atomic<bool> done{false};
    std::thread t([&] {
        // The destructor raises the flag on the early return too, so a failed connection ends the
        // wait below at once instead of after 5 seconds.
        struct Finish {
            std::atomic<bool>& d;
            ~Finish() { d = true; }
        } finish{done};
        QLocalSocket s;
        s.connectToServer(socketPath);
        if (!s.waitForConnected(2000))
            return;
        QByteArray frame;
        QDataStream(&frame, QIODevice::WriteOnly) << declaredSize;
        s.write(frame + body);
        s.waitForBytesWritten(2000);
        if (s.waitForReadyRead(2000))
            reply = s.readAll();
    });
    QElapsedTimer clock;
    clock.start();
    // Joining straight away would block the event loop that has to answer the frame, and the
    // worker would run into its read timeout.
    while (!done && clock.elapsed() < 5000)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    t.join();
    return reply;
}

}  // namespace

TEST(QtSingleApplication, FirstInstanceReceivesAcknowledgedMessages)
{
    ASSERT_NE(app(), nullptr);
    EXPECT_FALSE(app()->isRunning());          // this process holds the guard
    EXPECT_FALSE(app()->sendMessage("x", 10)); // nobody else to tell
    ASSERT_TRUE(app()->initialize(true));
    EXPECT_TRUE(app()->lockPath().startsWith(qEnvironmentVariable("XDG_RUNTIME_DIR")));

    QSignalSpy spy(app(), &QtSingleApplication::messageReceived);
    // The size counts bytes, not characters: this path has 17 characters but 18 UTF-8 bytes, as
    // the umlaut takes two.
    const QByteArray text = QString::fromUtf8("/home/u/Ort \xc3\xa4.kml").toUtf8();
    EXPECT_EQ(sendRaw(app()->socketPath(), static_cast<quint32>(text.size()), text), QByteArray("A"));
    QCoreApplication::processEvents();
    ASSERT_EQ(spy.count(), 1);
    EXPECT_EQ(spy.at(0).at(0).toString(), QString::fromUtf8(text));

    // A frame claiming more than the limit is cut off unanswered.
    EXPECT_TRUE(sendRaw(app()->socketPath(), 0xFFFFFFFFu, "abc").isEmpty());
    QCoreApplication::processEvents();
    EXPECT_EQ(spy.count(), 1);
}
