#pragma once

#define NAVIGATEMODULE_API __attribute__((visibility("default")))

namespace ku::navigate {

// What the program asks of the navigate module, reached by a cross-cast from
// the "NavigateModule" module. Element 0 is the compass, element 1 the zoom
// controls.
class NAVIGATEMODULE_API INavigateContext {
public:
    enum Element { kCompass = 0, kZoomControls = 1, kElementCount = 2 };
    virtual ~INavigateContext() = default;
    // Numbers outside the elements are ignored.
    virtual void setElementVisible(int element, bool visible) = 0;
    // False for numbers outside the elements.
    virtual bool isElementVisible(int element) = 0;
};

}  // namespace ku::navigate
