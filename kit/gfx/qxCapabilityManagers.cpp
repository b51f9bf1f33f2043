/*
 * Answers questions about what a graphics target can do, by capability number. Three fixed tables
 * serve the console managers, which look answers up by position; the other managers ask a visual
 * context or give one constant answer. Publishing goes through the numbers in table order, asks
 * getCapability for each and writes the answers as text into a driver database. All of it depends
 * on the tables having the same rows in the same order.
 */
#include <cstdio>

#include "qxDriverDatabase.h"
#include "qxGfxClasses.h"
#include "qxGfxEnums.h"

namespace {

// Bounds both the lookups and the publishing loop, so a new capability needs this raised and a row
// added to all three tables.
constexpr int kTableSize = 24;
// GFX_CAPABILITY of DRIVER_PROPERTY_TYPE.
constexpr int kCapabilityProperty = 8;

// Makes the number and its text from one word, so the two cannot drift apart.
#define QX_CAP(name) QX_GFX_CAPABILITY_##name, "QX_GFX_CAPABILITY_" #name
// A row's position must equal its capability number, because lookups index the table and do not
// compare the number stored in the row.
const qxCapabilityEntry kConsoleA[kTableSize] = {
    {QX_CAP(MAX_SIZE_X), 640}, {QX_CAP(MAX_SIZE_Y), 448}, {QX_CAP(MAX_COLOR_BITS), 24},
    {QX_CAP(MAX_ALPHA_BITS), 8}, {QX_CAP(MAX_DEPTH_BITS), 32}, {QX_CAP(MAX_STENCIL_BITS), 0},
    {QX_CAP(MAX_OFFSCREEN_RENDER_BUFFERS), 0}, {QX_CAP(MAX_TEXTURE_SIZE), 1024}, {QX_CAP(MAX_TEXTURE_STAGES), 1},
    {QX_CAP(MAX_LIGHTS), 8}, {QX_CAP(MAX_VISIBLE_BUFFERS), 1}, {QX_CAP(MAX_OFFSCREEN_BUFFERS), 0},
    {QX_CAP(CURRENT_TEXTURE_SETUP_SUPPORTED), 1}, {QX_CAP(MAX_VERTEX_BLEND_MATRICES), 4},
    {QX_CAP(MAX_NUM_VERTEX_SHADER_CONSTANTS), 0}, {QX_CAP(HARDWARE_VERTEX_SHADER_SUPPORT), 0},
    {QX_CAP(HARDWARE_PIXEL_SHADER_SUPPORT), 0}, {QX_CAP(DOT_PRODUCT_3_TEXTURE_FUNCTION_SUPPORTED), 0},
    {QX_CAP(HARDWARE_S3TC_DXT1_SUPPORT), 0}, {QX_CAP(HARDWARE_S3TC_DXT3_SUPPORT), 0},
    {QX_CAP(HARDWARE_S3TC_DXT5_SUPPORT), 0}, {QX_CAP(CUBE_MAP_SUPPORT), 0},
    {QX_CAP(MAX_TEXTURE_STAGES_CONSOLE_A), 2}, {QX_CAP(MAX_VERTEX_STREAM), 1}};
// Many limits here are 0, which is also the answer for a number out of range, so callers cannot
// tell the two apart.
const qxCapabilityEntry kConsoleB[kTableSize] = {
    {QX_CAP(MAX_SIZE_X), 0}, {QX_CAP(MAX_SIZE_Y), 0}, {QX_CAP(MAX_COLOR_BITS), 0},
    {QX_CAP(MAX_ALPHA_BITS), 0}, {QX_CAP(MAX_DEPTH_BITS), 0}, {QX_CAP(MAX_STENCIL_BITS), 0},
    {QX_CAP(MAX_OFFSCREEN_RENDER_BUFFERS), 0}, {QX_CAP(MAX_TEXTURE_SIZE), 0}, {QX_CAP(MAX_TEXTURE_STAGES), 0},
    {QX_CAP(MAX_LIGHTS), 8}, {QX_CAP(MAX_VISIBLE_BUFFERS), 0}, {QX_CAP(MAX_OFFSCREEN_BUFFERS), 0},
    {QX_CAP(CURRENT_TEXTURE_SETUP_SUPPORTED), 0}, {QX_CAP(MAX_VERTEX_BLEND_MATRICES), 0},
    {QX_CAP(MAX_NUM_VERTEX_SHADER_CONSTANTS), 0}, {QX_CAP(HARDWARE_VERTEX_SHADER_SUPPORT), 1},
    {QX_CAP(HARDWARE_PIXEL_SHADER_SUPPORT), 1}, {QX_CAP(DOT_PRODUCT_3_TEXTURE_FUNCTION_SUPPORTED), 1},
    {QX_CAP(HARDWARE_S3TC_DXT1_SUPPORT), 1}, {QX_CAP(HARDWARE_S3TC_DXT3_SUPPORT), 1},
    {QX_CAP(HARDWARE_S3TC_DXT5_SUPPORT), 1}, {QX_CAP(CUBE_MAP_SUPPORT), 1},
    {QX_CAP(MAX_TEXTURE_STAGES_CONSOLE_A), 0}, {QX_CAP(MAX_VERTEX_STREAM), 1}};
const qxCapabilityEntry kConsoleC[kTableSize] = {
    {QX_CAP(MAX_SIZE_X), 640}, {QX_CAP(MAX_SIZE_Y), 480}, {QX_CAP(MAX_COLOR_BITS), 8},
    {QX_CAP(MAX_ALPHA_BITS), 8}, {QX_CAP(MAX_DEPTH_BITS), 8}, {QX_CAP(MAX_STENCIL_BITS), 0},
    {QX_CAP(MAX_OFFSCREEN_RENDER_BUFFERS), 0}, {QX_CAP(MAX_TEXTURE_SIZE), 1024}, {QX_CAP(MAX_TEXTURE_STAGES), 16},
    {QX_CAP(MAX_LIGHTS), 8}, {QX_CAP(MAX_VISIBLE_BUFFERS), 1}, {QX_CAP(MAX_OFFSCREEN_BUFFERS), 0},
    {QX_CAP(CURRENT_TEXTURE_SETUP_SUPPORTED), 0}, {QX_CAP(MAX_VERTEX_BLEND_MATRICES), 0},
    {QX_CAP(MAX_NUM_VERTEX_SHADER_CONSTANTS), 0}, {QX_CAP(HARDWARE_VERTEX_SHADER_SUPPORT), 0},
    {QX_CAP(HARDWARE_PIXEL_SHADER_SUPPORT), 0}, {QX_CAP(DOT_PRODUCT_3_TEXTURE_FUNCTION_SUPPORTED), 0},
    {QX_CAP(HARDWARE_S3TC_DXT1_SUPPORT), 1}, {QX_CAP(HARDWARE_S3TC_DXT3_SUPPORT), 0},
    {QX_CAP(HARDWARE_S3TC_DXT5_SUPPORT), 0}, {QX_CAP(CUBE_MAP_SUPPORT), 0},
    {QX_CAP(MAX_TEXTURE_STAGES_CONSOLE_A), 0}, {QX_CAP(MAX_VERTEX_STREAM), 1}};
#undef QX_CAP

int tableAnswer(const qxCapabilityEntry* table, int capability)
{
    // Number 7 in the first table gives 1024, the texture size; -1 and 24 both give 0.
    return capability >= 0 && capability < kTableSize ? table[capability].answer : 0;
}

}  // namespace

const qxCapabilityEntry* qxGetConsoleCapabilityTable(char console)
{
    // The letter must be upper case; any other character gives null. The table comes without a
    // length, so callers have to know its size.
    switch (console) {
    case 'A': return kConsoleA;
    case 'B': return kConsoleB;
    case 'C': return kConsoleC;
    default: return nullptr;
    }
}

int qxCapabilityManager::getCapability(int) { return 0; }

void qxCapabilityManager::publishCapabilities(qxDriverDatabase* database)
{
    if (!database)
        return;
    for (int capability = 0; capability < kTableSize; ++capability) {
        // The texture-setup answer depends on the current setup: not published.
        if (capability == QX_GFX_CAPABILITY_CURRENT_TEXTURE_SETUP_SUPPORTED)
            continue;
        // Room enough for a 32-bit int: the longest, -2147483648, takes 11 characters and the
        // ending zero.
        char text[16];
        std::snprintf(text, sizeof text, "%d", getCapability(capability));
        // The first table supplies only the property name, whichever manager is publishing, since
        // the names are the same in all three. The value comes from getCapability.
        database->setSubProperty(kCapabilityProperty, kConsoleA[capability].name, text);
    }
}

int qxVisualContextCapabilityManager::getCapability(int capability)
{
    // Without a visual context every capability is answered with 0.
    return _visualContext ? int(_visualContext->getCapability(capability)) : 0;
}

// Answers 1 to every number, including those that stand for sizes or counts and those outside the
// tables.
int qxGenericCapabilityManager::getCapability(int) { return 1; }
int qxFileCapabilityManager::getCapability(int) { return 0; }
// The three console managers differ only in their table; the range check is shared in tableAnswer.
int qxConsoleACapabilityManager::getCapability(int capability) { return tableAnswer(kConsoleA, capability); }
int qxConsoleBCapabilityManager::getCapability(int capability) { return tableAnswer(kConsoleB, capability); }
int qxConsoleCCapabilityManager::getCapability(int capability) { return tableAnswer(kConsoleC, capability); }
