#pragma once
// A descriptor handed to libdvbpsi's decoders, for the descriptor decoders of Siparse.

#include <cstdint>
#include <string>

#include "si_descriptors.h"
#include "si_sections.h"

extern "C" {
#include <dvbpsi/dvbpsi.h>
#include <dvbpsi/descriptor.h>
}

// A copy of the payload that libdvbpsi's decoders read and the decoded structure they
// attach to it; both are freed with it.
class PsiDescriptor {
public:
    explicit PsiDescriptor(const Descriptor& d)
        : p_(dvbpsi_NewDescriptor(d.tag, uint8_t(d.data.size()), const_cast<uint8_t*>(d.data.data()))) {}
    ~PsiDescriptor() {
        if (p_) dvbpsi_DeleteDescriptors(p_);
    }
    PsiDescriptor(const PsiDescriptor&) = delete;
    PsiDescriptor& operator=(const PsiDescriptor&) = delete;
    dvbpsi_descriptor_t* get() const { return p_; }

    // Decodes with libdvbpsi's decoder; null when the payload is refused.
    template <class T>
    T* decode(T* (*decoder)(dvbpsi_descriptor_t*)) const {
        return p_ ? decoder(p_) : nullptr;
    }

private:
    dvbpsi_descriptor_t* p_;
};

// A country or language code packed in 24 bits, as text.
inline std::string code_of(uint32_t packed) {
    const uint8_t c[3] = {uint8_t(packed >> 16), uint8_t(packed >> 8), uint8_t(packed)};
    return code_text(c);
}

// The owner of a descriptor without a row (a PMT's program loop, the CAT).
constexpr int kOwnerNone = -1;
