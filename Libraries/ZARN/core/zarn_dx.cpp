// The engine library is made of the engine's static libraries; its only
// exports are loadAPI and releaseAPI (see zarn_dx.map).
