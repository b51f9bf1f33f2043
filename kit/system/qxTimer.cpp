/*
 * Measures elapsed time as a stopwatch over the Win32 performance counter, in whole nanoseconds.
 * Finished runs are banked in _additionalTime and the current run counts from _startTime, so a
 * reading is the bank alone while stopped and the bank plus the current run otherwise. The base
 * class does this bookkeeping and reaches the clock through the virtual currentTime(). No lock is
 * taken, so threads that share a timer must serialise their calls.
 */
#include "qxThread.h"

#include "qxMetaObject.h"
#include "qxTypedMetaFields.h"

#include "win32/Processor.h"

#include <cstdio>

namespace {

// A new timer must count as stopped, or start() would skip taking its start time.
void trueDefault(qxMetaField* f)
{
    static_cast<qxBoolMetaField*>(f)->setDefault(true);
}

qxMetaObject* timerProxy()
{
    return qxLongTimer::getMetaObject();
}
qxMetaObject* longTimerProxy()
{
    return qxWin32LongTimer::getMetaObject();
}
const qxClassOptions kTimerOptions = {nullptr, nullptr, nullptr, &timerProxy, nullptr, nullptr};
const qxClassOptions kLongTimerOptions = {nullptr, nullptr, nullptr, &longTimerProxy, nullptr, nullptr};

// The counter's frequency, asked once.
int64_t counterFrequency()
{
    static const int64_t frequency = [] {
        win32::LARGE_INTEGER f;
        if (!win32::QueryPerformanceFrequency(&f) || f.QuadPart <= 0) {
            std::fputs("Cannot find a high resolution clock\n", stderr);
            // One keeps the divisions by the frequency defined when there is no usable clock.
            return int64_t(1);
        }
        return int64_t(f.QuadPart);
    }();
    return frequency;
}

}  // namespace

QX_NO_FIELDS(qxTimer)
QX_DEFINE_ABSTRACT_CLASS_WITH(qxTimer, &kTimerOptions)

QX_BEGIN_FIELDS(qxLongTimer)
    QX_FIELD(_startTime, qxLongMetaField)
    QX_FIELD(_additionalTime, qxLongMetaField)
    QX_FIELD(_resetTime, qxLongMetaField)
    QX_FIELD_WITH(_isStopped, qxBoolMetaField, trueDefault)
QX_END_FIELDS()
QX_DEFINE_ABSTRACT_CLASS_WITH(qxLongTimer, &kLongTimerOptions)

double qxLongTimer::toSeconds(int64_t nanoseconds)
{
    // Seconds and remainder are converted apart to keep precision: 2500000000 gives 2 + 0.5.
    return double(nanoseconds / 1000000000) + double(nanoseconds % 1000000000) * 1e-9;
}

double qxLongTimer::getTickLengthSeconds()
{
    return toSeconds(getTickLength());
}

double qxLongTimer::getElapsedSeconds()
{
    return toSeconds(getElapsed());
}

int64_t qxLongTimer::getElapsed()
{
    if (_isStopped)
        return _additionalTime;
    return currentTime() - _startTime + _additionalTime;
}

void qxLongTimer::start()
{
    if (_isStopped) {
        _isStopped = false;
        _startTime = currentTime();
    }
}

void qxLongTimer::stop()
{
    if (!_isStopped) {
        _isStopped = true;
        // Banks the run: 300 already banked and a run from 1000 to 1500 leave 800.
        _additionalTime += currentTime() - _startTime;
    }
}

void qxLongTimer::reset()
{
    // Keeps the running state; a running timer counts on from the reset time.
    _additionalTime = _resetTime;
    if (!_isStopped)
        _startTime = currentTime();
}

void qxLongTimer::resetAndStop()
{
    _isStopped = true;
    _additionalTime = _resetTime;
}

void qxLongTimer::restart()
{
    _additionalTime = _resetTime;
    _isStopped = false;
    _startTime = currentTime();
}

void qxLongTimer::setResetTimeSeconds(double seconds)
{
    setResetTime(int64_t(seconds * 1e9));
}

double qxLongTimer::getResetTimeSeconds()
{
    return toSeconds(getResetTime());
}

QX_NO_FIELDS(qxWin32LongTimer)
QX_DEFINE_CLASS(qxWin32LongTimer)

int64_t qxWin32LongTimer::getTickLength()
{
    // Integer division: a 10 MHz counter gives 100, one above 1 GHz gives 0.
    return 1000000000 / counterFrequency();
}

// Whole nanoseconds from the counter, without rounding through a float tick.
int64_t qxWin32LongTimer::currentTime()
{
    win32::LARGE_INTEGER count;
    if (!win32::QueryPerformanceCounter(&count))
        return 0;
    int64_t f = counterFrequency();
    // Splitting avoids overflowing count * 1000000000. With f = 10000000, a count of 25000000
    // gives 2000000000 + 500000000.
    return (count.QuadPart / f) * 1000000000 + (count.QuadPart % f) * 1000000000 / f;
}

qxLongTimer* qxCreateLongTimer(qxMemoryPool* pool)
{
    qxMetaObject* meta = qxLongTimer::getMetaObject();
    return meta ? static_cast<qxLongTimer*>(meta->createInstance(pool)) : nullptr;
}
