/*
 * Builds the splash form with default and with explicit arguments and reads back its names, size
 * and window flags, then lets the hide timer run out in a hand-driven event loop.
 */
#include "MainThreadDispatch.h"
#include "splashDialog.h"

#include <QCoreApplication>
#include <QElapsedTimer>

#include <gtest/gtest.h>

TEST(SplashDialog, EmptyFormWithCaptionAndLeastSize)
{
    splashDialog plain;
    EXPECT_EQ(plain.objectName(), "splashDialog");
    EXPECT_EQ(plain.windowTitle(), "Initializing");
    EXPECT_FALSE(plain.isModal());
    EXPECT_GE(plain.width(), 600);
    EXPECT_GE(plain.height(), 407);
    EXPECT_TRUE(plain.children().isEmpty() || plain.findChildren<QWidget*>().isEmpty());

    splashDialog named(nullptr, "Loading Solvane", false, Qt::SplashScreen | Qt::FramelessWindowHint);
    EXPECT_EQ(named.objectName(), "Loading Solvane");
    EXPECT_TRUE(named.windowFlags() & Qt::FramelessWindowHint);
    EXPECT_TRUE(named.isWindow());
}

TEST(SplashDialog, HideTimerWithoutTheApplicationDoesNothing)
{
    // Declared before the timer, so it is destroyed after it.
    ku::client::MainThreadDispatch dispatch;
    ku::client::SplashScreenHideTimer timer(1);
    EXPECT_TRUE(timer.isActive());
    QElapsedTimer clock;
    clock.start();
    // The timer can fire only while events are processed; the 2 second bound turns one that never
    // fires into a failed check instead of a hang.
    while (timer.isActive() && clock.elapsed() < 2000)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    EXPECT_FALSE(timer.isActive()); // fired once, single shot, no application to ask
}
