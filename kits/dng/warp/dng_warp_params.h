#pragma once
#include <cstdint>
#include <vector>

class dng_negative;

// A point with real coordinates, vertical first.
struct dng_point_real64 {
    double v = 0.0;
    double h = 0.0;
    dng_point_real64() = default;
    dng_point_real64(double vv, double hh) : v(vv), h(hh) {}
    bool operator==(const dng_point_real64&) const = default;
};

// A short vector of doubles (a lens model's coefficients of one plane).
class dng_vector {
public:
    dng_vector() = default;
    explicit dng_vector(uint32_t count) : fData(count, 0.0) {}
    dng_vector(std::initializer_list<double> values) : fData(values) {}
    uint32_t Count() const { return static_cast<uint32_t>(fData.size()); }
    double& operator[](uint32_t i) { return fData[i]; }
    double operator[](uint32_t i) const { return fData[i]; }
    const double* Data() const { return fData.data(); }
    bool operator==(const dng_vector&) const = default;

private:
    std::vector<double> fData;
};

// A lens model of the DNG warp opcodes: per plane, a radial function r -> source radius and a
// tangential term, about an optical centre given as fractions (h, v) of the image. Radii are
// normalised so that 1 is the normalisation radius the warp task chooses.
class dng_warp_params {
public:
    static constexpr uint32_t kMaxPlanes = 4;

    dng_warp_params() = default;
    dng_warp_params(uint32_t planes, const dng_point_real64& center);
    virtual ~dng_warp_params();

    virtual bool IsRadNOP(uint32_t plane) const = 0;
    virtual bool IsTanNOP(uint32_t plane) const = 0;
    virtual bool IsValid() const;
    virtual void PropagateToAllPlanes(uint32_t totalPlanes) = 0;
    virtual double Evaluate(uint32_t plane, double r) const = 0;
    virtual double EvaluateRatio(uint32_t plane, double r2) const = 0;
    // diff: normalised offset from the centre; diff2 its squares.
    virtual dng_point_real64 EvaluateTangential(uint32_t plane, double r2, const dng_point_real64& diff,
                                                const dng_point_real64& diff2) const = 0;
    // Largest increase of the radial function over a destination step of maxDstGap anywhere in
    // [0, 1], over all planes.
    virtual double MaxSrcRadiusGap(double maxDstGap) const = 0;
    // Largest spread (v, h) of the tangential term over the rectangle between the two points.
    virtual dng_point_real64 MaxSrcTanGap(dng_point_real64 minDst, dng_point_real64 maxDst) const = 0;
    // Bounds of the ratio source radius / destination radius, which EvaluateInverse searches.
    virtual double InverseSearchLow() const = 0;
    virtual double InverseSearchHigh() const = 0;

    virtual bool IsNOPAll() const { return IsRadNOPAll() && IsTanNOPAll(); }
    virtual bool IsRadNOPAll() const;
    virtual bool IsTanNOPAll() const;
    // Valid, and one plane or as many as the negative's colour channels.
    virtual bool IsValidForNegative(const dng_negative& negative) const;
    // The destination radius whose source radius is r (bisection inside the search bounds).
    virtual double EvaluateInverse(uint32_t plane, double r) const;

    uint32_t fPlanes = 1;
    dng_point_real64 fCenter{0.5, 0.5};
};
