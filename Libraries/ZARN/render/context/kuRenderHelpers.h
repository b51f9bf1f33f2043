#pragma once

// The render layer's way to the drawing device: terrain, drawables, overlays,
// text and measure shapes draw through the kit visual context of the render
// context, with the white texture bound for untextured drawing.
class qxVisualContext;

namespace ku::ZARN {

// Null before the render context's init made one.
qxVisualContext* getQxVisualContext();
// Untextured drawing: texturing of unit 0 off, or a white texture bound
// where Render/noTexturingWorkaround asks for one.
void bindWhiteTexture();
// Both keep the device as it is (lines stay one pixel wide).
void setLineWidth(float width);
void ignoreFloatState(float value);
// Gives the measuring tools' shapes their drawing (at start-up).
void installMeasureDrawing();

} // namespace ku::ZARN
