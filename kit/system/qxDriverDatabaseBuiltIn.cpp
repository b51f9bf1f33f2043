// The rules built into the kit. "drivers.ini" and "kestrin.ini" come first;
// everything here only fills what they leave open.
#include "qxDriverDatabaseRules.h"

namespace {

// The text sits in a raw literal, so a closing parenthesis followed directly by a quote would end
// it early. On the text properties tested here ">=" means "begins with", ignoring case, and not
// "greater": CHIPSET >= 0000474 takes in 00004740 to 0000474F but not 00004750, and a pentium_3
// rule does not cover a pentium_4. Nested conditions must hold together, while siblings are tested
// one after another with no "else". A value runs up to a line end, a brace or ";", so RAGE PRO
// needs no quotes. The first SETTINGS block has no condition around it, so evaluation reaches it
// on any machine.
const char kBuiltInText[] = R"(; Kestrin driver database: built-in rules.
; Defaults for hardware nobody recognised: skin on the GPU.
SETTINGS
{
    CPUVertexBlendEfficiency = 1.0
    GPUVertexShaderPerfRating = 4.0
    GPUTLPerfRating = 1.0
}

; Processors
CPU_VENDOR = amd
{
    CPU_TYPE >= athlon
    {
        SETTINGS { CPUVertexBlendEfficiency = 1.0 }
    }
}
CPU_VENDOR = intel
{
    CPU_TYPE >= pentium_3
    {
        SETTINGS { CPUVertexBlendEfficiency = 1.0 }
    }
    CPU_TYPE >= pentium_4
    {
        SETTINGS { CPUVertexBlendEfficiency = 1.2 }
    }
}

; Direct3D back ends: cards by PCI vendor and device id.
PLATFORM >= dx
{
    VENDOR = 000010C8 ; NeoMagic
    {
        CHIPSET >= 00000016 ; MagicMedia256XL+
        {
            SETTINGS { forceSquareTextures = true }
        }
    }
    VENDOR = 00001002 ; ATI
    {
        CHIPSET >= 0000474 ; Rage Pro
        {
            SETTINGS { disableTexCoordSrcCpos = true }
        }
        CHIPSET >= 0000475 ; Rage Pro
        {
            SETTINGS { disableTexCoordSrcCpos = true }
        }
        CHIPSET >= 00004242 ; Radeon 8500
        {
            SETTINGS
            {
                GPUVertexShaderPerfRating = 1.28
                GPUTLPerfRating = 1.2
            }
        }
        CHIPSET >= 0000514C ; Radeon 8500
        {
            SETTINGS
            {
                GPUVertexShaderPerfRating = 1.28
                GPUTLPerfRating = 1.2
            }
        }
    }
    VENDOR = 0000102B ; Matrox
    {
        CHIPSET >= 00000525 ; G400
        {
            SETTINGS { disableTexCoordSrcCpos = true }
        }
    }
    VENDOR = 0000121A ; 3dfx
    {
        CHIPSET >= 00000005 ; Voodoo 3
        {
            SETTINGS
            {
                disableTexCoordSrcCpos = true
                maxTexStages = 1
            }
        }
    }
    VENDOR = 000010DE ; nVidia
    {
        CHIPSET >= 00000200 ; GeForce3
        {
            SETTINGS
            {
                GPUVertexShaderPerfRating = 1.0
                GPUTLPerfRating = 1.0
            }
        }
        CHIPSET >= 00000201 ; GeForce3 Ti 200
        {
            SETTINGS
            {
                GPUVertexShaderPerfRating = 0.9
                GPUTLPerfRating = 0.95
            }
        }
        CHIPSET >= 00000202 ; GeForce3 Ti 500
        {
            SETTINGS
            {
                GPUVertexShaderPerfRating = 1.2
                GPUTLPerfRating = 1.1
            }
        }
        CHIPSET >= 00000250 ; GeForce4 Ti 4600
        {
            SETTINGS
            {
                GPUVertexShaderPerfRating = 2.1
                GPUTLPerfRating = 1.5
            }
        }
        CHIPSET >= 00000251 ; GeForce4 Ti 4400
        {
            SETTINGS
            {
                GPUVertexShaderPerfRating = 1.5
                GPUTLPerfRating = 1.3
            }
        }
        CHIPSET >= 00000253 ; GeForce4 Ti 4200
        {
            SETTINGS
            {
                GPUVertexShaderPerfRating = 1.4
                GPUTLPerfRating = 1.1
            }
        }
    }
    PLATFORM_VERSION = console
    {
        SETTINGS
        {
            CPUVertexBlendEfficiency = 0.2
            GPUVertexShaderPerfRating = 1.5
            GPUTLPerfRating = 1.0
        }}
}

; OpenGL back ends: cards by their names.
PLATFORM = ogl
{
    VENDOR = Intel
    {
        SETTINGS { disableVertexArrays = true }
    }
    CHIPSET >= RAGE PRO
    {
        SETTINGS
        {
            disableTXADD = true
            disableVertexArrays = true
        }
    }
    CHIPSET >= Savage2000
    {
        SETTINGS { cantTexSubImage = true }
    }
    CHIPSET >= Matrox G400
    {
        SETTINGS { disableVertexArrays = true }
    }
    CHIPSET >= 3Dfx/Voodoo3
    {
        SETTINGS
        {
            noVAcolor = true
            maxTexStages = 1
        }
    }
    VENDOR >= ATI
    {
        SETTINGS
        {
            noVertexArraysInDLists = true
            brokenVertexShaderVertexArrayBind = true
        }
    }
    PLATFORM_VERSION = 1.2.1
    {
    }
}
)";

}  // namespace

// The result is rule text still holding its ";" comments, which the parser does not understand: a
// ";" where a block should start is a syntax error. It therefore has to go through
// qxDriverDatabaseAppendText before qxDriverDatabaseParseText. That step turns a comment line into
// an empty line and does not remove it, so an error's line number still counts from the top of
// this text when it is parsed alone.
const char* qxDriverDatabaseBuiltInText()
{
    // The array has static storage, so the pointer stays valid for the whole run, is the same on
    // each call and must not be freed. Callers get read-only text ending in a zero.
    return kBuiltInText;
}
