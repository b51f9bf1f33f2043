#pragma once

// The style blinker: styles that blink tell its observers when a blink is
// due, and the host draws the view again.
namespace ku::landbook {

class StyleBlinker {
public:
    class BlinkObserver {
    public:
        virtual void onBlink() = 0;

    protected:
        ~BlinkObserver() = default;
    };

    // An observer attached twice is told once; detaching one that is not
    // attached does nothing.
    static void attach(BlinkObserver* o);
    static void detach(BlinkObserver* o);
    static bool isAttached(BlinkObserver* o);
    // Tells every attached observer, in the order they attached. An
    // observer may detach itself or another while it is told.
    static void blink();
};

} // namespace ku::landbook
