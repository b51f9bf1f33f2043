#pragma once

#include <QImage>
#include <QPixmap>
#include <QProxyStyle>

namespace ku::client {

// The program's skinned look over the Windows style: widgets recoloured and
// textured by object name when polished, the main tab stack's tabs drawn
// from tab-strip pictures, measure tabs drawn with lines, a dark menu bar
// with a small logo, black dock handles, a two-line tab-widget frame.
class SolvaneStyle : public QProxyStyle {
    Q_OBJECT
public:
    SolvaneStyle();
    ~SolvaneStyle() override;

    // The main window's background colour before the style blackened it.
    static QColor mainWindowBackground();
    static QColor mainWindowForeground();

    void polish(QWidget* w) override;
    void unpolish(QWidget* w) override;
    void polish(QApplication* app) override;
    using QProxyStyle::polish;
    void drawPrimitive(PrimitiveElement element, const QStyleOption* option, QPainter* painter,
                       const QWidget* widget = nullptr) const override;
    void drawControl(ControlElement element, const QStyleOption* option, QPainter* painter,
                     const QWidget* widget = nullptr) const override;
    int pixelMetric(PixelMetric metric, const QStyleOption* option = nullptr,
                    const QWidget* widget = nullptr) const override;
    QSize sizeFromContents(ContentsType type, const QStyleOption* option, const QSize& size,
                           const QWidget* widget) const override;

    // The tab-strip cells of the main tab stack's four captions: left edge
    // and width, by caption; false for any other text.
    static bool stripCell(const QString& text, int* left, int* width);

    QImage panelTexture, navigatorTexture, tallPanelTexture, stripTexture, transparencyImage;
    QImage tabStrips[5];

private:
    void drawStripTab(const QStyleOption* option, QPainter* painter, const QWidget* widget) const;
    void drawMeasureTab(const QStyleOption* option, QPainter* painter) const;

    QPixmap menuLogo;
};

}  // namespace ku::client
