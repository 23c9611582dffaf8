#include "varek/foundation/TLSCertificatePin.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include <memory>

using namespace varek::foundation;

namespace {

using Certificate = std::unique_ptr<X509, decltype(&X509_free)>;

Certificate selfSigned(const char* name) {
    std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key(EVP_EC_gen("P-256"), &EVP_PKEY_free);
    Certificate certificate(X509_new(), &X509_free);
    X509_set_version(certificate.get(), 2);
    ASN1_INTEGER_set(X509_get_serialNumber(certificate.get()), 1);
    X509_gmtime_adj(X509_getm_notBefore(certificate.get()), 0);
    X509_gmtime_adj(X509_getm_notAfter(certificate.get()), 3600);
    X509_NAME_add_entry_by_txt(X509_get_subject_name(certificate.get()), "CN", MBSTRING_ASC,
                               reinterpret_cast<const unsigned char*>(name), -1, -1, 0);
    X509_set_issuer_name(certificate.get(), X509_get_subject_name(certificate.get()));
    X509_set_pubkey(certificate.get(), key.get());
    X509_sign(certificate.get(), key.get(), EVP_sha256());
    return certificate;
}

TLSCertificatePin derPin(X509* certificate) {
    unsigned char* encoded = nullptr;
    const int length = i2d_X509(certificate, &encoded);
    TLSCertificatePin pin{std::vector<std::uint8_t>(encoded, encoded + length), TLSCertificatePinFormat::der};
    OPENSSL_free(encoded);
    return pin;
}

TLSCertificatePin pemPin(X509* certificate) {
    std::unique_ptr<BIO, decltype(&BIO_free)> out(BIO_new(BIO_s_mem()), &BIO_free);
    PEM_write_bio_X509(out.get(), certificate);
    char* data = nullptr;
    const long length = BIO_get_mem_data(out.get(), &data);
    return TLSCertificatePin{std::vector<std::uint8_t>(data, data + length), TLSCertificatePinFormat::pem};
}

} // namespace

TEST(TLSCertificatePinTests, MatchesExactlyThePinnedCertificateInEitherForm) {
    const auto server = selfSigned("mail.example.org");
    const auto impostor = selfSigned("mail.example.org");
    EXPECT_TRUE(certificateMatchesPin(server.get(), derPin(server.get())));
    EXPECT_TRUE(certificateMatchesPin(server.get(), pemPin(server.get())));
    EXPECT_FALSE(certificateMatchesPin(impostor.get(), derPin(server.get())));
    EXPECT_FALSE(certificateMatchesPin(impostor.get(), pemPin(server.get())));
    EXPECT_FALSE(certificateMatchesPin(nullptr, derPin(server.get())));

    const TLSCertificatePin garbled{{'-', '-', '-'}, TLSCertificatePinFormat::pem};
    EXPECT_FALSE(certificateMatchesPin(server.get(), garbled));
    EXPECT_TRUE(certificateMatchesAnyPin(server.get(), {garbled, derPin(impostor.get()), pemPin(server.get())}));
    EXPECT_FALSE(certificateMatchesAnyPin(server.get(), {}));
}
