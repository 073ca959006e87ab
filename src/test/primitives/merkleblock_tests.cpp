// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

// Expected trees, roots and extraction results come from test/models/merkleblock_model.py, an
// independent Python model of BIP37 partial merkle trees (hashlib). Leaf i of the model is SHA-256
// of i as 4 little-endian bytes; hashes are written as their stored bytes in order.

#include <merkleblock.h>

#include <consensus/merkle.h>
#include <crypto/hex_base.h>
#include <crypto/sha256.h>
#include <primitives/block.h>
#include <primitives/transaction.h>
#include <script/script.h>
#include <serialize.h>
#include <streams.h>
#include <test/lib/hex.h>
#include <util/strencodings.h>

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <ios>
#include <set>
#include <string>
#include <vector>

namespace {

// The wire form is the transaction count in four little-endian bytes, a compact-size count of
// hashes, the hashes, a compact-size count of flag bytes, and those bytes. The matched positions
// must be in ascending order, because they are compared directly with the list the extraction
// returns.
struct ExactCase {
    uint32_t n;
    std::vector<uint32_t> matched;
    const char* wire;
};

// The bits and hashes are the counts in the tree as built, before the flag bits are rounded up to
// whole bytes. The full wire form is pinned by its SHA-256, since a tree of 1000 leaves would be
// too long to write out.
struct BuildCase {
    uint32_t n;
    std::string pattern;
    size_t bits;
    size_t hashes;
    const char* wire_sha256;
    const char* root;
};

// An all-zero root means that the extraction must refuse the tree. The positions are then left
// empty and are not compared.
struct ReceivedCase {
    const char* name;
    const char* wire;
    const char* root;
    std::vector<uint32_t> positions;
};

// Second case traced: three leaves, leaf 2 matched. The walk goes depth first. The root lies above
// a match (1), the left pair does not (0, its hash is stored), the right node does (1), and leaf 2
// is matched (1, hash stored). Bits 1, 0, 1, 1 with the lowest first make 0d, and two hashes are
// stored.
const ExactCase EXACT_CASES[] = {
    {1, {0}, "0100000001df3f619804a92fdb4057192dc43dd748ea778adc52bc498ce80524c014b811190101"},
    {3, {2}, "030000000278332b8081ff554fc8609cc27e8dbc8d29f32559fbb86b12eddfa29bc66199ae26b25d457597a7b0463f9620f666dd10aa2c4373a505967c7c8d70922a2d6ece010d"},
    {5, {1, 4}, "0500000004df3f619804a92fdb4057192dc43dd748ea778adc52bc498ce80524c014b8111967abdd721024f0ff4e0b3f4c2fc13bc5bad42d0b7851d456d88d203d15aaa450c2c2446e36e1d694084d6d8a125ef4c87df78c535c5d536293e75324e0b659c3fb5e512425fc9449316ec95969ebe71e2d576dbab833d61e2a5b9330fd70ee0202d701"},
    {7, {}, "0700000001d771304349eeb4874e2f552927afcbaf90ce7112392011142b03a81274acc0c30100"},
};
// With nothing matched a single 0 bit and the root are enough. With all matched each node costs a
// bit and each leaf a hash: seven leaves have 7 + 4 + 2 + 1 = 14 nodes. One match among eight
// leaves needs 1 + 2 * 3 = 7 bits and 4 hashes. The last of nine leaves needs just 6 bits and 2
// hashes, as it has no sibling on three levels.
const BuildCase BUILD_CASES[] = {
    {1, "none", 1, 1, "797f9e8e3702541ecd64378850d1b7a36d4bb87fc7067e225a0e20441ff24322", "df3f619804a92fdb4057192dc43dd748ea778adc52bc498ce80524c014b81119"},
    {1, "first", 1, 1, "3608814cfa8096818f6d9755bb7fdb6bb599b439f5a20853680053e8176ff475", "df3f619804a92fdb4057192dc43dd748ea778adc52bc498ce80524c014b81119"},
    {1, "last", 1, 1, "3608814cfa8096818f6d9755bb7fdb6bb599b439f5a20853680053e8176ff475", "df3f619804a92fdb4057192dc43dd748ea778adc52bc498ce80524c014b81119"},
    {1, "all", 1, 1, "3608814cfa8096818f6d9755bb7fdb6bb599b439f5a20853680053e8176ff475", "df3f619804a92fdb4057192dc43dd748ea778adc52bc498ce80524c014b81119"},
    {1, "third", 1, 1, "797f9e8e3702541ecd64378850d1b7a36d4bb87fc7067e225a0e20441ff24322", "df3f619804a92fdb4057192dc43dd748ea778adc52bc498ce80524c014b81119"},
    {1, "sparse", 1, 1, "797f9e8e3702541ecd64378850d1b7a36d4bb87fc7067e225a0e20441ff24322", "df3f619804a92fdb4057192dc43dd748ea778adc52bc498ce80524c014b81119"},
    {2, "none", 1, 1, "6a73fd3d3759852bfa750405c9f108ee75d25854d001b9d9c653bb656b24c1eb", "78332b8081ff554fc8609cc27e8dbc8d29f32559fbb86b12eddfa29bc66199ae"},
    {2, "first", 3, 2, "a6f158ac1c29e5781db0f8b6f4b40e1b83c977794560214371c70b19049369fc", "78332b8081ff554fc8609cc27e8dbc8d29f32559fbb86b12eddfa29bc66199ae"},
    {2, "last", 3, 2, "9e433b8f15f5029c57b90bb087d3900ba1a59ca3f902af565eb58202dac2ff3f", "78332b8081ff554fc8609cc27e8dbc8d29f32559fbb86b12eddfa29bc66199ae"},
    {2, "all", 3, 2, "769f0229767be65cfd2729ede1ebb8455cd2f3fd759b43311ff64d7a327ecebc", "78332b8081ff554fc8609cc27e8dbc8d29f32559fbb86b12eddfa29bc66199ae"},
    {2, "third", 3, 2, "9e433b8f15f5029c57b90bb087d3900ba1a59ca3f902af565eb58202dac2ff3f", "78332b8081ff554fc8609cc27e8dbc8d29f32559fbb86b12eddfa29bc66199ae"},
    {2, "sparse", 1, 1, "6a73fd3d3759852bfa750405c9f108ee75d25854d001b9d9c653bb656b24c1eb", "78332b8081ff554fc8609cc27e8dbc8d29f32559fbb86b12eddfa29bc66199ae"},
    {3, "none", 1, 1, "5e793b8dab713cc58e63fc3e0d7091a0853e8085e2cc55940f739b16033039f6", "e1ee42dd0b484ebd2383fe4e6fcec6dc1925032e2c657081e762ecaf5fd25f0a"},
    {3, "first", 5, 3, "884201c64f3edc4dfcc004b99325aa0ac5499d96e558ff708b1efebb8c5a1db6", "e1ee42dd0b484ebd2383fe4e6fcec6dc1925032e2c657081e762ecaf5fd25f0a"},
    {3, "last", 4, 2, "cb74f2eed899e4b2dab9f3ab3e9784f97fb5ff963d4d7c1f85518eb9d2139e7a", "e1ee42dd0b484ebd2383fe4e6fcec6dc1925032e2c657081e762ecaf5fd25f0a"},
    {3, "all", 6, 3, "b6b686f1f27b30749fb89d632681c20fa3363c4fd0222e3e5b20e8e988062e56", "e1ee42dd0b484ebd2383fe4e6fcec6dc1925032e2c657081e762ecaf5fd25f0a"},
    {3, "third", 5, 3, "6c4c08fe2bdd901bd3542405496a4cbb29db7b818371b94122ec7c6499624b31", "e1ee42dd0b484ebd2383fe4e6fcec6dc1925032e2c657081e762ecaf5fd25f0a"},
    {3, "sparse", 1, 1, "5e793b8dab713cc58e63fc3e0d7091a0853e8085e2cc55940f739b16033039f6", "e1ee42dd0b484ebd2383fe4e6fcec6dc1925032e2c657081e762ecaf5fd25f0a"},
    {4, "none", 1, 1, "eb60ed2c9dbafad512c727a4f82940d1614712e719331f672be7a20347310ed7", "8adbe6fce899c2e5714c53eed8ebd389d6dc0757bd7093dc86b1accb413d01a4"},
    {4, "first", 5, 3, "59e0f5c056d8d0c0aa44f9819c6314e720ee7dd87db44edb9c0da06e9e6c4a46", "8adbe6fce899c2e5714c53eed8ebd389d6dc0757bd7093dc86b1accb413d01a4"},
    {4, "last", 5, 3, "b5caa1d355c56fefda85e6d6a671a713b0c3a11417fdf25c0c4280436197e9fe", "8adbe6fce899c2e5714c53eed8ebd389d6dc0757bd7093dc86b1accb413d01a4"},
    {4, "all", 7, 4, "2f0810f970f4dc433b7ec9a0487c8d1221def8747a1a2bb354f452f939c86e18", "8adbe6fce899c2e5714c53eed8ebd389d6dc0757bd7093dc86b1accb413d01a4"},
    {4, "third", 5, 3, "c8486fd57b7e5c8a2a3c62c12626a203c645781482331b1db16709138b36dc4f", "8adbe6fce899c2e5714c53eed8ebd389d6dc0757bd7093dc86b1accb413d01a4"},
    {4, "sparse", 1, 1, "eb60ed2c9dbafad512c727a4f82940d1614712e719331f672be7a20347310ed7", "8adbe6fce899c2e5714c53eed8ebd389d6dc0757bd7093dc86b1accb413d01a4"},
    {5, "none", 1, 1, "af5699440dbc202f3f8edfee936bc0003e34dcfab129ac6ca6490c2ad7b7cfdd", "93ea575f34860a56d6d717d18a90f06f766616d501fdc5d9b017bf304528dedd"},
    {5, "first", 7, 4, "a3688442a6d4e984cf76486bf77f14c5934944d9895ba7ef71fbc14d729cfc66", "93ea575f34860a56d6d717d18a90f06f766616d501fdc5d9b017bf304528dedd"},
    {5, "last", 5, 2, "3abe17bcf93cc1a05a8966ecff62e05191d4f5a30c5b49293d37e97f4d966298", "93ea575f34860a56d6d717d18a90f06f766616d501fdc5d9b017bf304528dedd"},
    {5, "all", 11, 5, "2f46f887dbb6ba738343f7d1895361c234d73a1a3bc51c00734d622607885825", "93ea575f34860a56d6d717d18a90f06f766616d501fdc5d9b017bf304528dedd"},
    {5, "third", 9, 4, "a1809895b794cce171babc5d7abcd4a50056eb57be9146d2c963f54f94bb6fa7", "93ea575f34860a56d6d717d18a90f06f766616d501fdc5d9b017bf304528dedd"},
    {5, "sparse", 1, 1, "af5699440dbc202f3f8edfee936bc0003e34dcfab129ac6ca6490c2ad7b7cfdd", "93ea575f34860a56d6d717d18a90f06f766616d501fdc5d9b017bf304528dedd"},
    {7, "none", 1, 1, "951f622549e4d32d133932b4cc22cc6dfde1f8eb9dc2a3da0abf3f8652f841cd", "d771304349eeb4874e2f552927afcbaf90ce7112392011142b03a81274acc0c3"},
    {7, "first", 7, 4, "9ad5f5ac53c73a02f005324a0f1cfb7eb47e7aafddf5ce1d2f53cebf89a7bb32", "d771304349eeb4874e2f552927afcbaf90ce7112392011142b03a81274acc0c3"},
    {7, "last", 6, 3, "2438bf7728de1e6aedd5e1e055d1e752faaa6180716df32cea3750a488abe450", "d771304349eeb4874e2f552927afcbaf90ce7112392011142b03a81274acc0c3"},
    {7, "all", 14, 7, "14af8a925ddc91ccfd05e2e31ca5a80e5125e4330c519ef3de6ecf24c3e2bbbc", "d771304349eeb4874e2f552927afcbaf90ce7112392011142b03a81274acc0c3"},
    {7, "third", 11, 6, "1e721b73317df843e4719659fba40abc785a6a21735e9fff4c859e2bccf06296", "d771304349eeb4874e2f552927afcbaf90ce7112392011142b03a81274acc0c3"},
    {7, "sparse", 1, 1, "951f622549e4d32d133932b4cc22cc6dfde1f8eb9dc2a3da0abf3f8652f841cd", "d771304349eeb4874e2f552927afcbaf90ce7112392011142b03a81274acc0c3"},
    {8, "none", 1, 1, "596c7478a17017dff7810a5a2767cbfd2970fc061cbc2a404e0b5bf1f409e2f0", "5a1f28695d2534877d0d405c7336eac61efc0e6f1981f56432430600049b4228"},
    {8, "first", 7, 4, "d3eb81556dcf1336df2ac4b462f12e220d61df92cf1ee9cd50432c95461e0f06", "5a1f28695d2534877d0d405c7336eac61efc0e6f1981f56432430600049b4228"},
    {8, "last", 7, 4, "ef85b40ed1add6f676ef02e4bff13ab1a1813fb8d4781cca4b3a4ca72e3ada25", "5a1f28695d2534877d0d405c7336eac61efc0e6f1981f56432430600049b4228"},
    {8, "all", 15, 8, "05947edb7b15545bbae5183da1c8430ab6196fea9e79c39831fc9d4064897b0f", "5a1f28695d2534877d0d405c7336eac61efc0e6f1981f56432430600049b4228"},
    {8, "third", 13, 7, "3038ff35da2e5fc2c30e324d8a454461e1566aae6cd4a4be55f594d619ff67ca", "5a1f28695d2534877d0d405c7336eac61efc0e6f1981f56432430600049b4228"},
    {8, "sparse", 1, 1, "596c7478a17017dff7810a5a2767cbfd2970fc061cbc2a404e0b5bf1f409e2f0", "5a1f28695d2534877d0d405c7336eac61efc0e6f1981f56432430600049b4228"},
    {9, "none", 1, 1, "6a98bb0dc347074737c8fbe19552adbec9c212b392aa96f43fb2be959bc43960", "fbf9e5b0152b50a8f75b6e3254fb0806efce2988c997654c2bd2571e341389d8"},
    {9, "first", 9, 5, "a58aa43439d7074d3189204c72606c724129c5f6194746aa20a8c56e416f77da", "fbf9e5b0152b50a8f75b6e3254fb0806efce2988c997654c2bd2571e341389d8"},
    {9, "last", 6, 2, "5b1fa48c8f28ef6e623c24f28ff37a98f01233e60f72c42d360367243ce0c3d1", "fbf9e5b0152b50a8f75b6e3254fb0806efce2988c997654c2bd2571e341389d8"},
    {9, "all", 20, 9, "d1081b17268596c6e6324acbf63b30d1b6185e322e7cfe34e7e85d31110edc56", "fbf9e5b0152b50a8f75b6e3254fb0806efce2988c997654c2bd2571e341389d8"},
    {9, "third", 15, 8, "b078a974517fc52e2500f4fcafac6f39f0954279cf002228f8e773e8e2c62f33", "fbf9e5b0152b50a8f75b6e3254fb0806efce2988c997654c2bd2571e341389d8"},
    {9, "sparse", 1, 1, "6a98bb0dc347074737c8fbe19552adbec9c212b392aa96f43fb2be959bc43960", "fbf9e5b0152b50a8f75b6e3254fb0806efce2988c997654c2bd2571e341389d8"},
    {15, "none", 1, 1, "ee10025591cda14db1680644c55df81d3c9cd2eec329fc252ede7856c6b3a841", "2d257947a27d77aa07758d8a3b1677e36d3d0704c312ba0d6c600d04d9e86e3d"},
    {15, "first", 9, 5, "527a9788cff52e18e4aa9233a0818bbe4da8d50b927ebc27ab31387c10cc4d82", "2d257947a27d77aa07758d8a3b1677e36d3d0704c312ba0d6c600d04d9e86e3d"},
    {15, "last", 8, 4, "7a06bf2f8d3991084a467544506aecca67f1b0b005c65240716c012f3b2487dd", "2d257947a27d77aa07758d8a3b1677e36d3d0704c312ba0d6c600d04d9e86e3d"},
    {15, "all", 30, 15, "02a80a0272a5b5d1f7297759ece764575422b10d96e2b3cd3edfc1521befe808", "2d257947a27d77aa07758d8a3b1677e36d3d0704c312ba0d6c600d04d9e86e3d"},
    {15, "third", 25, 13, "64227ce492318a6eb51f26a8b06412aadd15b68cc6fa7b3dbe924613d7aee203", "2d257947a27d77aa07758d8a3b1677e36d3d0704c312ba0d6c600d04d9e86e3d"},
    {15, "sparse", 9, 5, "fab7a14fe1140a217ddbd980efe916fd8211b4622c811625c3bd9e1781dd4c49", "2d257947a27d77aa07758d8a3b1677e36d3d0704c312ba0d6c600d04d9e86e3d"},
    {16, "none", 1, 1, "5dc890c82415d73d1e4c1b098147d4d201d4d83e8e035236edc782168996bbae", "cd4b5c8f15944e68e19032af7dd8fd9f6f502acceba1c26bfdd8a3423e4d1954"},
    {16, "first", 9, 5, "40365823a24a148bd1419945f602fbb7a8324a2fbf7ec5bcac388d99386d19eb", "cd4b5c8f15944e68e19032af7dd8fd9f6f502acceba1c26bfdd8a3423e4d1954"},
    {16, "last", 9, 5, "a09a529cd61578bf2c15466a60159e77be1c0d30b9c50d3f28eb868efba1f1c2", "cd4b5c8f15944e68e19032af7dd8fd9f6f502acceba1c26bfdd8a3423e4d1954"},
    {16, "all", 31, 16, "9e66f736214449824e6e114f94e882209ba4519dd6153c4d4878b0265a814f05", "cd4b5c8f15944e68e19032af7dd8fd9f6f502acceba1c26bfdd8a3423e4d1954"},
    {16, "third", 25, 13, "3d39d078d1cf32b9d1ba3170380dcd2a13b857bfc78229b461289dfddc966824", "cd4b5c8f15944e68e19032af7dd8fd9f6f502acceba1c26bfdd8a3423e4d1954"},
    {16, "sparse", 9, 5, "bd97a162a656aea29955e509262f2937e88e4fdffd0cd6baf56b61e87b68340a", "cd4b5c8f15944e68e19032af7dd8fd9f6f502acceba1c26bfdd8a3423e4d1954"},
    {17, "none", 1, 1, "812d6487cd34528568b2c3b9d591f342a6191f73085f48e3fd246c96083d76f4", "ba78130314084cc1e76c2d90c822cce3ecade7c2d0dd703e4f34067de1ac830a"},
    {17, "first", 11, 6, "7d353b77524ccd5be3bb9a42648282eb32b7916a4e4aec667b48e05ab01faa1a", "ba78130314084cc1e76c2d90c822cce3ecade7c2d0dd703e4f34067de1ac830a"},
    {17, "last", 7, 2, "49c7a1699c8e4b2360fc3a8f7048a8626d18a1b355d986cab479661149b6c7d8", "ba78130314084cc1e76c2d90c822cce3ecade7c2d0dd703e4f34067de1ac830a"},
    {17, "all", 37, 17, "fcf2493b75baffa895f6aeba9f2134d29c76cb55b5eaa79da960d4d3bb3bb1b7", "ba78130314084cc1e76c2d90c822cce3ecade7c2d0dd703e4f34067de1ac830a"},
    {17, "third", 31, 14, "d066bd7c9c7a25a15eea7975a7dca8e41152c5ec8efa43fb4b526ba991243c6a", "ba78130314084cc1e76c2d90c822cce3ecade7c2d0dd703e4f34067de1ac830a"},
    {17, "sparse", 11, 6, "5a82a61ed4321221a34764050b6cfc507926ce7839894c58e064290ca256e561", "ba78130314084cc1e76c2d90c822cce3ecade7c2d0dd703e4f34067de1ac830a"},
    {33, "none", 1, 1, "0cba7d4a7c284999cc28b770a8832dc0de2e9d433ac24ff0cd8a733dc7daa0cb", "5086f1837378a83496723a193e2b5039633b8ee5ad344e2fbf592974e13bb8fb"},
    {33, "first", 13, 7, "2bac760a31f8c3e6ac12baafb1732d1f8cb0671ea13e4dca5b3f31c3a8a2dc23", "5086f1837378a83496723a193e2b5039633b8ee5ad344e2fbf592974e13bb8fb"},
    {33, "last", 8, 2, "3a6bbb2fb5f1f4b448cbc6be420a7abd8c07670ba3825b0d474d1c53790f75a8", "5086f1837378a83496723a193e2b5039633b8ee5ad344e2fbf592974e13bb8fb"},
    {33, "all", 70, 33, "93a8c46084556f61c2ae64b047e8943c331b5ebb1bc079b8e834be3ded9a418c", "5086f1837378a83496723a193e2b5039633b8ee5ad344e2fbf592974e13bb8fb"},
    {33, "third", 55, 28, "c7325869f1a9ec3bd0604200290bd575ccd2a927f5bebb7794e2430bb7cdf85a", "5086f1837378a83496723a193e2b5039633b8ee5ad344e2fbf592974e13bb8fb"},
    {33, "sparse", 27, 14, "729f91c6863d61a76ba8780dd96e043c2996ae91fe21a2fa321680ddd003d317", "5086f1837378a83496723a193e2b5039633b8ee5ad344e2fbf592974e13bb8fb"},
    {100, "none", 1, 1, "7db1525f7fe1193e9532583b831cfcf96ce191a4f66a9b04db5d31750715c512", "59e8081b3f6918317417e433658e0a982b6d86ad8627750df82c8baae1bc982d"},
    {100, "first", 15, 8, "87920c65b851a8d107dbb1b24c9c7bcf8f0d35e397bcc5d5490a223131e030c6", "59e8081b3f6918317417e433658e0a982b6d86ad8627750df82c8baae1bc982d"},
    {100, "last", 12, 5, "db823b82433aaba7cecba13da2ea170e0c2f705300c273a3d5262a9250ef42d5", "59e8081b3f6918317417e433658e0a982b6d86ad8627750df82c8baae1bc982d"},
    {100, "all", 202, 100, "9cd10927ce96a310d1bb8a00aa5322813ef93e455f78375d127b9251fe63dd9e", "59e8081b3f6918317417e433658e0a982b6d86ad8627750df82c8baae1bc982d"},
    {100, "third", 168, 83, "3e84ab9609fd5d8552304a84afb725d0a6a3f31b8020faaeeb9d304d5c216a35", "59e8081b3f6918317417e433658e0a982b6d86ad8627750df82c8baae1bc982d"},
    {100, "sparse", 80, 39, "e893f4a4badcfc7507685c11c625ba082ca886ddfa62aff07c5564ae092ccd97", "59e8081b3f6918317417e433658e0a982b6d86ad8627750df82c8baae1bc982d"},
    {1000, "none", 1, 1, "d09c758cb1241c8022f3b1354cf325411e8614732684f5afe19ac9e3a5126ba9", "8c3f57d256f531613b62d36e3798340b6bdde4aa4148e0fa9bc9be178d1e6d71"},
    {1000, "first", 21, 11, "0c7ffababbc2f51bbeeb583e6361012085617c1a8da4c08554ab00f43de160df", "8c3f57d256f531613b62d36e3798340b6bdde4aa4148e0fa9bc9be178d1e6d71"},
    {1000, "last", 19, 9, "abd19e92ae45fa2b160a3532fd3d31082f682360176550ef12206a4cbf71404c", "8c3f57d256f531613b62d36e3798340b6bdde4aa4148e0fa9bc9be178d1e6d71"},
    {1000, "all", 2001, 1000, "e2420c4ee8312bd45d3804a37d83e1c7326f13be70f7c3f011d98b50bfd56ce7", "8c3f57d256f531613b62d36e3798340b6bdde4aa4148e0fa9bc9be178d1e6d71"},
    {1000, "third", 1667, 833, "003ef73af7a1e091800a519389e9077ef56eefdddc85a70feaf9ace38955d84d", "8c3f57d256f531613b62d36e3798340b6bdde4aa4148e0fa9bc9be178d1e6d71"},
    {1000, "sparse", 797, 398, "aafe60c3563e28b600991a536e4df0468c225035f51870aaacf286818c8615e4", "8c3f57d256f531613b62d36e3798340b6bdde4aa4148e0fa9bc9be178d1e6d71"},
};
// The valid four-leaf case uses five flag bits, 1, 0, 1, 1, 0, so 0d and ed differ only in the
// three filler bits. The count limit is 411a hex, or 16,666. In the duplicated pair case the hash
// stored for leaves 4 and 5 is followed by those two leaves again under the next node. Two equal
// children then meet, which is refused although the root would equal that of the six-leaf tree.
const ReceivedCase RECEIVED_CASES[] = {
    {"valid, four leaves, third matched",
     "040000000378332b8081ff554fc8609cc27e8dbc8d29f32559fbb86b12eddfa29bc66199ae26b25d457597a7b0463f9620f666dd10aa2c4373a505967c7c8d70922a2d6ece9d9f290527a6be626a8f5985b26e19b237b44872b03631811df4416fc1713178010d",
     "8adbe6fce899c2e5714c53eed8ebd389d6dc0757bd7093dc86b1accb413d01a4", {2}},
    {"valid, filler bits after the last flag are ignored",
     "040000000378332b8081ff554fc8609cc27e8dbc8d29f32559fbb86b12eddfa29bc66199ae26b25d457597a7b0463f9620f666dd10aa2c4373a505967c7c8d70922a2d6ece9d9f290527a6be626a8f5985b26e19b237b44872b03631811df4416fc171317801ed",
     "8adbe6fce899c2e5714c53eed8ebd389d6dc0757bd7093dc86b1accb413d01a4", {2}},
    {"zero transactions",
     "00000000000100",
     "0000000000000000000000000000000000000000000000000000000000000000", {}},
    {"zero transactions with a hash",
     "0000000001df3f619804a92fdb4057192dc43dd748ea778adc52bc498ce80524c014b811190100",
     "0000000000000000000000000000000000000000000000000000000000000000", {}},
    {"at the maximum transaction count",
     "1a41000001df3f619804a92fdb4057192dc43dd748ea778adc52bc498ce80524c014b811190100",
     "df3f619804a92fdb4057192dc43dd748ea778adc52bc498ce80524c014b81119", {}},
    {"above the maximum transaction count",
     "1b41000001df3f619804a92fdb4057192dc43dd748ea778adc52bc498ce80524c014b811190100",
     "0000000000000000000000000000000000000000000000000000000000000000", {}},
    {"more hashes than transactions",
     "0100000002df3f619804a92fdb4057192dc43dd748ea778adc52bc498ce80524c014b8111967abdd721024f0ff4e0b3f4c2fc13bc5bad42d0b7851d456d88d203d15aaa4500101",
     "0000000000000000000000000000000000000000000000000000000000000000", {}},
    {"fewer flag bits than hashes",
     "0400000001df3f619804a92fdb4057192dc43dd748ea778adc52bc498ce80524c014b8111900",
     "0000000000000000000000000000000000000000000000000000000000000000", {}},
    {"fewer flag bits than hashes, nine hashes in one byte",
     "1000000009df3f619804a92fdb4057192dc43dd748ea778adc52bc498ce80524c014b8111967abdd721024f0ff4e0b3f4c2fc13bc5bad42d0b7851d456d88d203d15aaa45026b25d457597a7b0463f9620f666dd10aa2c4373a505967c7c8d70922a2d6ece9d9f290527a6be626a8f5985b26e19b237b44872b03631811df4416fc1713178fb5e512425fc9449316ec95969ebe71e2d576dbab833d61e2a5b9330fd70ee022594b6a92ebfb1c3312deb7d01c015fb95e9fbe9bd7bc6b527af07813ec7b9107aa8ca4a02506da9133d8f889678b76f716ce45d02e22fdb7b70a15e56a0eff8e8613f5a5bc9f9feeda32a8e7c80b69dd4878e47b6a91723fb15eb84236b6a2bdf3f619804a92fdb4057192dc43dd748ea778adc52bc498ce80524c014b8111901ff",
     "0000000000000000000000000000000000000000000000000000000000000000", {}},
    {"flag bits run out",
     "0800000008df3f619804a92fdb4057192dc43dd748ea778adc52bc498ce80524c014b8111967abdd721024f0ff4e0b3f4c2fc13bc5bad42d0b7851d456d88d203d15aaa45026b25d457597a7b0463f9620f666dd10aa2c4373a505967c7c8d70922a2d6ece9d9f290527a6be626a8f5985b26e19b237b44872b03631811df4416fc1713178fb5e512425fc9449316ec95969ebe71e2d576dbab833d61e2a5b9330fd70ee022594b6a92ebfb1c3312deb7d01c015fb95e9fbe9bd7bc6b527af07813ec7b9107aa8ca4a02506da9133d8f889678b76f716ce45d02e22fdb7b70a15e56a0eff8e8613f5a5bc9f9feeda32a8e7c80b69dd4878e47b6a91723fb15eb84236b6a2b01ff",
     "0000000000000000000000000000000000000000000000000000000000000000", {}},
    {"hashes run out",
     "0400000001df3f619804a92fdb4057192dc43dd748ea778adc52bc498ce80524c014b811190107",
     "0000000000000000000000000000000000000000000000000000000000000000", {}},
    {"a hash left over",
     "040000000478332b8081ff554fc8609cc27e8dbc8d29f32559fbb86b12eddfa29bc66199ae26b25d457597a7b0463f9620f666dd10aa2c4373a505967c7c8d70922a2d6ece9d9f290527a6be626a8f5985b26e19b237b44872b03631811df4416fc1713178e8613f5a5bc9f9feeda32a8e7c80b69dd4878e47b6a91723fb15eb84236b6a2b010d",
     "0000000000000000000000000000000000000000000000000000000000000000", {}},
    {"a whole byte of flag bits left over",
     "040000000378332b8081ff554fc8609cc27e8dbc8d29f32559fbb86b12eddfa29bc66199ae26b25d457597a7b0463f9620f666dd10aa2c4373a505967c7c8d70922a2d6ece9d9f290527a6be626a8f5985b26e19b237b44872b03631811df4416fc1713178020d00",
     "0000000000000000000000000000000000000000000000000000000000000000", {}},
    {"valid, eight leaves, last matched",
     "08000000048adbe6fce899c2e5714c53eed8ebd389d6dc0757bd7093dc86b1accb413d01a4d6c78242b41045ebc8d8fe6bcd22b7bc6540a26456b1e0e9ecd1ee2175a9f3497aa8ca4a02506da9133d8f889678b76f716ce45d02e22fdb7b70a15e56a0eff8e8613f5a5bc9f9feeda32a8e7c80b69dd4878e47b6a91723fb15eb84236b6a2b0155",
     "5a1f28695d2534877d0d405c7336eac61efc0e6f1981f56432430600049b4228", {7}},
    {"valid, six leaves, last matched",
     "06000000038adbe6fce899c2e5714c53eed8ebd389d6dc0757bd7093dc86b1accb413d01a4fb5e512425fc9449316ec95969ebe71e2d576dbab833d61e2a5b9330fd70ee022594b6a92ebfb1c3312deb7d01c015fb95e9fbe9bd7bc6b527af07813ec7b910012d",
     "48479379e0a08c7025aa2d7076f36ae124bf6b4058b7e07ce15e5bbf91bf2431", {5}},
    {"duplicated pair of leaves",
     "08000000048adbe6fce899c2e5714c53eed8ebd389d6dc0757bd7093dc86b1accb413d01a4d6c78242b41045ebc8d8fe6bcd22b7bc6540a26456b1e0e9ecd1ee2175a9f349fb5e512425fc9449316ec95969ebe71e2d576dbab833d61e2a5b9330fd70ee022594b6a92ebfb1c3312deb7d01c015fb95e9fbe9bd7bc6b527af07813ec7b9100155",
     "0000000000000000000000000000000000000000000000000000000000000000", {}},
    {"two equal leaves",
     "02000000029d9f290527a6be626a8f5985b26e19b237b44872b03631811df4416fc17131789d9f290527a6be626a8f5985b26e19b237b44872b03631811df4416fc17131780103",
     "0000000000000000000000000000000000000000000000000000000000000000", {}},
};

// One pass of SHA-256, with the digest kept in stored byte order. Leaf hashes and the digests of
// wire bytes both use it.
uint256 Sha256Of(std::span<const unsigned char> bytes)
{
    uint256 out;
    Sha256Hasher{}.Write(bytes.data(), bytes.size()).Finalize(out.data());
    return out;
}

// Hashes the 32 digest bytes once more in stored order. Going through the reversed display text
// would give another result.
uint256 DoubleSha256Of(std::span<const unsigned char> bytes)
{
    const uint256 once = Sha256Of(bytes);
    return Sha256Of(std::span<const unsigned char>{once.data(), once.size()});
}

/** The model's leaf i. */
uint256 Leaf(uint32_t i)
{
    // The shifts fix the byte order whatever the machine's own order is: leaf 5000 (1388 hex) is
    // the hash of 88 13 00 00.
    const unsigned char in[4]{static_cast<unsigned char>(i), static_cast<unsigned char>(i >> 8),
                              static_cast<unsigned char>(i >> 16), static_cast<unsigned char>(i >> 24)};
    return Sha256Of(in);
}

// Leaf i does not depend on n, so a shorter list is a prefix of a longer one, and a test may
// compare against Leaf(i) directly.
std::vector<uint256> Leaves(uint32_t n)
{
    std::vector<uint256> v;
    for (uint32_t i = 0; i < n; ++i) v.push_back(Leaf(i));
    return v;
}

/** The model's match patterns. */
bool PatternMatches(const std::string& pattern, uint32_t i, uint32_t n)
{
    if (pattern == "none") return false;
    if (pattern == "first") return i == 0;
    // Needs n of at least 1, as the subtraction would wrap for 0. The smallest tree in the table
    // has one leaf.
    if (pattern == "last") return i == n - 1;
    if (pattern == "all") return true;
    // Matches 1, 4, 7 and so on. A tree of one leaf has no match, and in a tree of two the match
    // is the last leaf, so there the table repeats the values of the other pattern.
    if (pattern == "third") return i % 3 == 1;
    // The first match is i = 9, since 9 * 7 + 3 = 66, and then every eleventh leaf: 20, 31. Trees
    // of up to nine leaves therefore have the same expected values as with nothing matched.
    if (pattern == "sparse") return (i * 7 + 3) % 11 == 0;
    // A mistyped pattern name has to fail the test. Without this it would quietly behave like a
    // pattern that matches nothing.
    ADD_FAILURE() << "unknown pattern " << pattern;
    return false;
}

// Copies the whole unread content of the stream, so it can be compared with plain byte vectors.
// The stream itself is left unchanged.
std::vector<unsigned char> Bytes(const DataStream& s)
{
    const auto* p = reinterpret_cast<const unsigned char*>(s.data());
    return {p, p + s.size()};
}

// Uses the type's default serialization. An object whose format takes a parameter must be passed
// in already wrapped, as the coinbase is below with TX_WITH_WITNESS.
template <typename T>
std::vector<unsigned char> ToBytes(const T& obj)
{
    DataStream s;
    s << obj;
    return Bytes(s);
}

// Demands that the tree uses up all of the input. The malformed trees in the table must therefore
// still parse, and it is the extraction that has to turn them down.
PartialMerkleTree TreeFromHex(const char* hex)
{
    DataStream s{HexToBytes(hex)};
    PartialMerkleTree tree;
    s >> tree;
    EXPECT_TRUE(s.empty());
    return tree;
}

TEST(BitPackingTest, LeastSignificantBitFirst)
{
    // Bits 0 and 2 are set, so the byte is 1 + 4 = 5. The way back yields eight bits, since the
    // number of bits that were really used is not stored in the bytes.
    EXPECT_EQ(BitsToBytes({true, false, true}), (std::vector<unsigned char>{0x05}));
    EXPECT_EQ(BytesToBits({0x05}), (std::vector<bool>{true, false, true, false, false, false, false, false}));
    // No bits give no bytes at all, not one zero byte.
    EXPECT_TRUE(BitsToBytes({}).empty());
    EXPECT_TRUE(BytesToBits({}).empty());
    // Bit 8 starts the second byte; bit 15 is its top bit.
    std::vector<bool> bits(16, false);
    bits[0] = bits[8] = bits[15] = true;
    EXPECT_EQ(BitsToBytes(bits), (std::vector<unsigned char>{0x01, 0x81}));
    EXPECT_EQ(BytesToBits({0x01, 0x81}), bits);
    // Cuts off bit 15 and keeps bit 8. The single bit in the second byte still takes up a whole
    // byte, so the result stays two bytes long.
    bits.resize(9);
    EXPECT_EQ(BitsToBytes(bits), (std::vector<unsigned char>{0x01, 0x01}));
}

TEST(PartialMerkleTreeTest, DefaultTreeIsMalformed)
{
    PartialMerkleTree tree;
    EXPECT_EQ(tree.total_transactions, 0U);
    EXPECT_TRUE(tree.flag_bits.empty());
    EXPECT_TRUE(tree.hashes.empty());
    // A tree that was neither built nor read counts as malformed from the start, so it cannot pass
    // as a proof. The extraction then returns a null root and adds nothing to either list.
    EXPECT_TRUE(tree.bad);
    std::vector<uint256> matched;
    std::vector<uint32_t> positions;
    EXPECT_TRUE(tree.ExtractMatches(matched, positions).IsNull());
    EXPECT_TRUE(matched.empty());
    EXPECT_TRUE(positions.empty());
}

TEST(PartialMerkleTreeTest, ExactWireBytes)
{
    for (const ExactCase& c : EXACT_CASES) {
        SCOPED_TRACE(c.n);
        const std::vector<uint256> leaves = Leaves(c.n);
        std::vector<bool> match(c.n, false);
        // Turns the list of positions into the flag per leaf that the constructor expects, with as
        // many flags as leaves.
        for (uint32_t p : c.matched) match[p] = true;
        const PartialMerkleTree built{leaves, match};
        EXPECT_FALSE(built.bad);
        EXPECT_EQ(HexOf(ToBytes(built)), c.wire);

        // A read tree has whole bytes of flag bits and writes back to the same bytes.
        PartialMerkleTree read = TreeFromHex(c.wire);
        EXPECT_FALSE(read.bad);
        EXPECT_EQ(read.total_transactions, c.n);
        // The wire form holds whole flag bytes, so the exact bit count is lost on reading. The
        // extraction has to accept the filler this leaves behind.
        EXPECT_EQ(read.flag_bits.size() % 8, 0U);
        EXPECT_EQ(HexOf(ToBytes(read)), c.wire);

        std::vector<uint256> matched;
        std::vector<uint32_t> positions;
        EXPECT_EQ(read.ExtractMatches(matched, positions), MerkleRootOf(leaves));
        EXPECT_EQ(positions, c.matched);
        // ASSERT is needed here, since the loop below indexes both lists by the same counter and
        // must not run with different sizes.
        ASSERT_EQ(matched.size(), c.matched.size());
        for (size_t i = 0; i < matched.size(); ++i) EXPECT_EQ(matched[i], leaves[c.matched[i]]);
    }
}

TEST(PartialMerkleTreeTest, BuildAndExtractAgainstModel)
{
    for (const BuildCase& c : BUILD_CASES) {
        // Names the failing case in the output, because the many rows of the table share the
        // checks below.
        SCOPED_TRACE(std::to_string(c.n) + " " + c.pattern);
        const std::vector<uint256> leaves = Leaves(c.n);
        std::vector<bool> match(c.n);
        // Filled in ascending order, which is also the order in which a depth-first, left-to-right
        // walk reaches the matched leaves.
        std::vector<uint32_t> expected_positions;
        for (uint32_t i = 0; i < c.n; ++i) {
            match[i] = PatternMatches(c.pattern, i, c.n);
            if (match[i]) expected_positions.push_back(i);
        }

        PartialMerkleTree tree{leaves, match};
        EXPECT_EQ(tree.total_transactions, c.n);
        // Counts the exact bits, without filler. For five leaves with pattern third that is 9,
        // while the tree read back from the wire has 16.
        EXPECT_EQ(tree.flag_bits.size(), c.bits);
        EXPECT_EQ(tree.hashes.size(), c.hashes);
        const std::vector<unsigned char> wire = ToBytes(tree);
        EXPECT_EQ(HexOf(Sha256Of(wire)), c.wire_sha256);

        // Extraction from the built tree and from the tree as received give the model's root,
        // which is also the block merkle root of the leaves.
        DataStream s{wire};
        PartialMerkleTree received;
        s >> received;
        // The built tree has the exact number of flag bits, the received one is padded to full
        // bytes. Both go through the same checks, so the extraction may not rely on either form.
        for (PartialMerkleTree* t : {&tree, &received}) {
            std::vector<uint256> matched;
            std::vector<uint32_t> positions;
            const uint256 root = t->ExtractMatches(matched, positions);
            // Two independent references: the model's text catches an error that the tree and the
            // block root code might share, and MerkleRootOf below ties the tree to the block's own
            // root.
            EXPECT_EQ(HexOf(root), c.root);
            EXPECT_EQ(root, MerkleRootOf(leaves));
            EXPECT_EQ(positions, expected_positions);
            ASSERT_EQ(matched.size(), expected_positions.size());
            for (size_t i = 0; i < matched.size(); ++i) EXPECT_EQ(matched[i], leaves[expected_positions[i]]);
        }
    }
}

TEST(PartialMerkleTreeTest, ReceivedTreesAgainstModel)
{
    for (const ReceivedCase& c : RECEIVED_CASES) {
        SCOPED_TRACE(c.name);
        PartialMerkleTree tree = TreeFromHex(c.wire);
        std::vector<uint256> matched;
        std::vector<uint32_t> positions;
        const uint256 root = tree.ExtractMatches(matched, positions);
        EXPECT_EQ(HexOf(root), c.root);
        if (root.IsNull()) continue; // the lists of a failed extraction carry no meaning
        EXPECT_EQ(positions, c.positions);
        ASSERT_EQ(matched.size(), c.positions.size());
        // The trees in the table were made from the model's leaves, so a matched hash can be
        // computed from its position without building the leaf list.
        for (size_t i = 0; i < matched.size(); ++i) EXPECT_EQ(matched[i], Leaf(c.positions[i]));
    }
}

TEST(PartialMerkleTreeTest, MutatedTreesFail)
{
    // Start from a valid tree over 9 leaves proving leaves 2 and 8 and break it in every way the
    // walk can notice.
    const std::vector<uint256> leaves = Leaves(9);
    std::vector<bool> match(9, false);
    // The tree has 12 flag bits and 5 hashes. The hashes are the pair 0-1, leaf 2, leaf 3, the
    // node over 4 to 7, and leaf 8. The cases below depend on these counts.
    match[2] = match[8] = true;
    const PartialMerkleTree valid{leaves, match};
    const uint256 root = MerkleRootOf(leaves);

    // Takes the tree by value, as the extraction may change the tree it runs on, for instance by
    // marking it bad. The caller's copy stays as it was set up.
    auto extract = [](PartialMerkleTree t) {
        std::vector<uint256> matched;
        std::vector<uint32_t> positions;
        return t.ExtractMatches(matched, positions);
    };
    // The starting tree has to verify first. Otherwise the failures below could have a cause other
    // than the change each case makes.
    ASSERT_EQ(extract(valid), root);

    PartialMerkleTree t = valid;
    t.hashes.push_back(leaves[0]);
    EXPECT_TRUE(extract(t).IsNull()) << "hash left over";

    t = valid;
    // The hash taken away is that of leaf 8, the last one the walk asks for, so the shortage shows
    // at the very end.
    t.hashes.pop_back();
    EXPECT_TRUE(extract(t).IsNull()) << "hashes run out";

    t = valid;
    // The walk needs all 12 bits, and with 11 it has none left for leaf 8.
    t.flag_bits.pop_back();
    EXPECT_TRUE(extract(t).IsNull()) << "flag bits run out";

    t = valid;
    // Rounds 12 up to 16 and adds one, giving 17 bits. The walk ends within the second byte, so
    // the third would be unused data, with which one proof could be written in many ways.
    t.flag_bits.resize(((t.flag_bits.size() + 7) / 8) * 8 + 1, false);
    EXPECT_TRUE(extract(t).IsNull()) << "a whole byte of flag bits unused";

    t = valid;
    // Fills up to 16 bits with ones. The four extra bits lie in the byte where the walk ends. They
    // cannot be told from normal padding, so their value must not matter.
    t.flag_bits.resize(((t.flag_bits.size() + 7) / 8) * 8, true);
    EXPECT_EQ(extract(t), root) << "filler bits in the last byte";

    t = valid;
    // Hash 1 stands for leaf 2. With leaf 3 in its place the proof must no longer lead to the
    // block's root, whether the walk refuses it or ends at another value.
    t.hashes[1] = leaves[3];
    EXPECT_NE(extract(t), root) << "wrong hash";

    t = valid;
    // With ten leaves, leaf 8 gets a sibling, so the walk expects one more bit and one more hash
    // than the proof holds. The count is thus bound to the shape of the tree.
    t.total_transactions = 10;
    EXPECT_NE(extract(t), root) << "wrong transaction count";

    t = valid;
    t.total_transactions = 0;
    EXPECT_TRUE(extract(t).IsNull()) << "no transactions";

    t = valid;
    // The contents are still those of the valid tree. The flag alone must stop the extraction, so
    // that an earlier failure is not forgotten on a second call.
    t.bad = true;
    EXPECT_TRUE(extract(t).IsNull()) << "a tree found bad stays bad";
}

TEST(PartialMerkleTreeTest, DuplicatedPairForgeryIsRejected)
{
    // Leaves a, b, c and a, b, c, c share a merkle root; a proof built over the second list
    // must not verify, though its root matches the block's.
    const std::vector<uint256> three = Leaves(3);
    std::vector<uint256> four = three;
    four.push_back(three[2]);
    // The third leaf has no sibling and is hashed with itself, which gives the same parent as a
    // real pair of two equal leaves. This is the ambiguity the forged proof below tries to use.
    ASSERT_EQ(MerkleRootOf(three), MerkleRootOf(four));

    std::vector<uint256> matched;
    std::vector<uint32_t> positions;
    // Claims three transactions, so the walk knows that leaf 2 has no right sibling and may hash
    // it with itself. Equal halves are fine in this case.
    PartialMerkleTree honest{three, {false, false, true}};
    EXPECT_EQ(honest.ExtractMatches(matched, positions), MerkleRootOf(three));

    // Claims four transactions and proves position 3, which the real block does not have. The two
    // leaves under the last pair are equal, and a real right child equal to its left one has to be
    // refused.
    PartialMerkleTree forged{four, {false, false, false, true}};
    // Needed because extraction adds to the positions it is given, and the honest proof above has
    // already left one there.
    positions.clear();
    EXPECT_TRUE(forged.ExtractMatches(matched, positions).IsNull());
    // The constructor accepts the doubled leaf. The refusal comes from the extraction, which also
    // marks the tree for later calls.
    EXPECT_TRUE(forged.bad);
}

TEST(PartialMerkleTreeTest, TransactionCountLimit)
{
    // A tree with nothing matched is its root alone: one flag bit (0) and one hash.
    for (uint32_t n : {PartialMerkleTree::MAX_TRANSACTIONS, PartialMerkleTree::MAX_TRANSACTIONS + 1}) {
        // Set up by hand, so no list of 16,666 leaves has to be hashed. The bad mark must be
        // cleared as well, since a default tree starts with it set and would fail at both counts.
        PartialMerkleTree tree;
        tree.total_transactions = n;
        tree.flag_bits = {false};
        tree.hashes = {Leaf(1)};
        tree.bad = false;
        std::vector<uint256> matched;
        std::vector<uint32_t> positions;
        const uint256 root = tree.ExtractMatches(matched, positions);
        // The number is written out on purpose: a changed MAX_TRANSACTIONS makes the test fail,
        // where a comparison with the constant itself would go on passing.
        if (n == 16666) {
            EXPECT_EQ(root, Leaf(1));
        } else {
            EXPECT_TRUE(root.IsNull());
        }
    }
}

TEST(PartialMerkleTreeTest, OutputListsOnExtraction)
{
    const std::vector<uint256> leaves = Leaves(4);
    PartialMerkleTree tree{leaves, {false, true, false, true}};
    // Matched hashes are replaced; positions are appended to what the caller passed.
    std::vector<uint256> matched{Leaf(99), Leaf(98)};
    std::vector<uint32_t> positions{77};
    EXPECT_EQ(tree.ExtractMatches(matched, positions), MerkleRootOf(leaves));
    EXPECT_EQ(matched, (std::vector<uint256>{leaves[1], leaves[3]}));
    EXPECT_EQ(positions, (std::vector<uint32_t>{77, 1, 3}));
}

TEST(PartialMerkleTreeTest, ReadingIsBounded)
{
    // A hash count at the size limit with no hashes behind it fails at the end of the data
    // instead of reserving room for 33 million hashes.
    DataStream s{HexToBytes("01000000fe00000002")};
    PartialMerkleTree tree;
    try {
        s >> tree;
        FAIL() << "read past the end";
    } catch (const std::ios_base::failure& e) {
        EXPECT_STREQ(e.what(), "DataStream::read(): end of data");
    }

    // One more than the limit. The message differs from the one above because the count itself is
    // refused, before any hash is read.
    DataStream over{HexToBytes("01000000fe01000002")};
    try {
        over >> tree;
        FAIL() << "count above the limit accepted";
    } catch (const std::ios_base::failure& e) {
        EXPECT_STREQ(e.what(), "ReadCompactSize(): size too large");
    }

    // The single hash is complete and one flag byte is announced, but the input ends before it.
    // The flag bytes need the same check as the hashes.
    DataStream truncated{HexToBytes("0100000001df3f619804a92fdb4057192dc43dd748ea778adc52bc498ce80524c014b8111901")};
    EXPECT_THROW(truncated >> tree, std::ios_base::failure);
}

// --- Merkle proof blocks ---

const std::array<unsigned char, 6> COMMITMENT_HEADER{0x6a, 0x24, 0xaa, 0x21, 0xa9, 0xed};

// Six header bytes and the 32-byte commitment make 38 bytes, the shortest form that counts. Extra
// bytes go behind the commitment, so its offset of 6 stays the same.
CScript CommitmentScript(const uint256& commitment, size_t extra = 0)
{
    std::vector<unsigned char> bytes(COMMITMENT_HEADER.begin(), COMMITMENT_HEADER.end());
    bytes.insert(bytes.end(), commitment.begin(), commitment.end());
    bytes.resize(bytes.size() + extra, 0x51);
    return CScript{std::span<const unsigned char>{bytes}};
}

/** The witness reserved value of the test coinbases. */
uint256 ReservedValue() { return Leaf(0xabcdef); }

// Joins the witness root and the reserved value into 64 bytes, root first, and hashes them twice.
// VerifyWitnessProof repeats this with the reserved value it finds in the coinbase, so both have
// to keep the same order.
uint256 CommitmentOf(const uint256& witness_root)
{
    std::array<unsigned char, 64> buf;
    std::copy(witness_root.begin(), witness_root.end(), buf.begin());
    const uint256 reserved = ReservedValue();
    std::copy(reserved.begin(), reserved.end(), buf.begin() + 32);
    return DoubleSha256Of(buf);
}

// Selects which commitment outputs MakeBlock adds to the coinbase: none, a full one, a stale one
// before a full one, or one that is cut too short to count.
enum class Commitment { NONE, ONE, TWO, SHORT };

/**
 * A block of n transactions: the coinbase, then transactions spending made-up outpoints, the odd
 * ones with witness data. The coinbase commits to the witness root as asked.
 */
CBlock MakeBlock(uint32_t n, Commitment commitment, bool v2_header = false)
{
    CBlock block;
    block.nVersion = 0x20000000;
    block.nTime = 1800000000;
    block.nBits = 0x207fffff;
    block.nNonce = 7;
    block.hashPrevBlock = Leaf(5000);
    // The longer header form has these extra fields. They get values other than zero so that a
    // field lost in writing or reading changes the header's hash.
    if (v2_header) {
        block.is_v2 = true;
        block.height = 1234;
        block.nonce2 = 11;
        block.txcount = static_cast<uint16_t>(n);
        block.extranonce[3] = 0x42;
    }
    // Reserves position 0 before the others are added, so that index i in the loop is also the
    // transaction's position in the block.
    block.vtx.emplace_back(); // the coinbase, filled below
    for (uint32_t i = 1; i < n; ++i) {
        CMutableTransaction tx;
        // The outpoint is derived from i, which gives each transaction an input of its own and so
        // an id of its own.
        tx.vin.emplace_back(Txid::FromUint256(Leaf(1000 + i)), i);
        // Witness data makes the witness id differ from the plain id. Transactions at even
        // positions have none, so a block holds both kinds and a mix-up of the two ids is noticed.
        if (i % 2) tx.vin[0].scriptWitness.stack = {std::vector<unsigned char>(3, static_cast<unsigned char>(i))};
        tx.vout.emplace_back(1000 * i, CScript{});
        block.vtx.push_back(MakeTransactionRef(std::move(tx)));
    }

    CMutableTransaction coinbase;
    coinbase.vin.emplace_back(COutPoint{}, CScript{std::span<const unsigned char>{COMMITMENT_HEADER}.first(2)});
    coinbase.vout.emplace_back(5000000000, CScript{});
    block.vtx[0] = MakeTransactionRef(coinbase); // the witness root ignores the coinbase
    // Computed before the commitment output exists. This works because the coinbase enters the
    // witness tree as a zero leaf, so the outputs added below do not change the root they commit
    // to.
    const uint256 real = CommitmentOf(BlockWtxidMerkleRoot(block));
    switch (commitment) {
    case Commitment::NONE:
        break;
    case Commitment::ONE:
        coinbase.vout.emplace_back(0, CommitmentScript(real));
        break;
    case Commitment::TWO:
        // The last commitment output counts; the earlier one is stale.
        coinbase.vout.emplace_back(0, CommitmentScript(Leaf(1), 3));
        coinbase.vout.emplace_back(0, CommitmentScript(real));
        break;
    case Commitment::SHORT: {
        // 37 bytes: too short to be a commitment.
        const CScript full = CommitmentScript(real);
        // Drops the last byte of a correct commitment. The header still matches, so the length
        // check alone has to tell that this block has no commitment.
        coinbase.vout.emplace_back(0, CScript{full.begin(), full.begin() + 37});
        break;
    }
    }
    // The reserved value is placed in the coinbase witness even for the short commitment, so such
    // a coinbase has witness data without a commitment to go with it.
    if (commitment != Commitment::NONE) {
        const uint256 reserved = ReservedValue();
        coinbase.vin[0].scriptWitness.stack = {std::vector<unsigned char>(reserved.begin(), reserved.end())};
    }
    block.vtx[0] = MakeTransactionRef(std::move(coinbase));
    // Has to come last: the commitment outputs change the coinbase's id, and with it the merkle
    // root. The witness data put in above does not affect that id.
    block.hashMerkleRoot = BlockTxMerkleRoot(block);
    return block;
}

// Returns a set, as the proof's constructor takes one. The order of the positions is lost, and the
// proof itself puts the matches back in block order.
std::set<Txid> IdsOf(const CBlock& block, std::initializer_list<size_t> positions)
{
    std::set<Txid> ids;
    for (size_t p : positions) ids.insert(block.vtx[p]->GetHash());
    return ids;
}

/**
 * What a verifier learns from a witness proof: the proven witness ids and positions, or nothing
 * when the proof does not check out. Follows the checks of the proof-verification command.
 */
struct WitnessProofResult {
    bool valid{false};
    std::vector<uint256> ids;
    std::vector<uint32_t> positions;
};

// Takes the proof by value, since extracting from its trees may change them. Each early return
// leaves the result at its default, not valid and with empty lists.
WitnessProofResult VerifyWitnessProof(MerkleProofBlock proof)
{
    WitnessProofResult out;
    std::vector<uint256> matched;
    std::vector<uint32_t> positions;
    // The root has to equal the one in the header, and at least one match is needed. The second
    // check also makes reading the first elements below well defined.
    if (proof.tx_tree.ExtractMatches(matched, positions) != proof.header.hashMerkleRoot || matched.empty()) return out;
    const CTransactionRef& gentx = proof.m_gentx;
    // The proof must start with position 0, and the coinbase it carries must hash to the id proven
    // there. Without that link a made-up coinbase could supply any commitment. One input with a
    // null outpoint is the mark of a coinbase.
    if (positions[0] != 0 || !gentx || gentx->GetHash().ToUint256() != matched[0] || gentx->vin.size() != 1 ||
        !gentx->vin[0].prevout.IsNull()) {
        return out;
    }
    const CScript* commitment = nullptr;
    // Runs to the end without stopping at a match, so the last fitting output wins. The size is
    // tested before the header bytes are compared, which keeps the comparison inside short
    // scripts.
    for (const CTxOut& o : gentx->vout) {
        if (o.scriptPubKey.size() >= 38 && std::equal(COMMITMENT_HEADER.begin(), COMMITMENT_HEADER.end(), o.scriptPubKey.begin())) {
            commitment = &o.scriptPubKey;
        }
    }
    if (!commitment) {
        // Without a commitment the ids come from the transaction tree, where the coinbase was
        // added to support the proof. It is taken out of the result unless it was asked for.
        if (!proof.coinbase_matched) {
            matched.erase(matched.begin());
            positions.erase(positions.begin());
        }
    } else {
        // The witness tree brings its own positions, and extraction appends. Without this the 0
        // from the first tree would stay in front of them.
        positions.clear();
        const uint256 witness_root = proof.witness_tree.ExtractMatches(matched, positions);
        if (matched.empty()) return out;
        const auto& stack = gentx->vin[0].scriptWitness.stack;
        // The commitment also covers a reserved value, which has to be the single 32-byte item of
        // the coinbase witness. The size check keeps the copy below within its buffer.
        if (stack.size() != 1 || stack[0].size() != 32) return out;
        std::array<unsigned char, 64> buf;
        std::copy(witness_root.begin(), witness_root.end(), buf.begin());
        std::copy(stack[0].begin(), stack[0].end(), buf.begin() + 32);
        const uint256 expected = DoubleSha256Of(buf);
        // The commitment starts behind the six header bytes. This comparison ties the witness tree
        // to the coinbase, which the first tree has tied to the block header.
        if (!std::equal(expected.begin(), expected.end(), commitment->begin() + 6)) return out;
        // In the witness tree the coinbase is a zero leaf. A match at position 0 must therefore be
        // null, and the coinbase's ordinary id is reported in its place.
        if (positions[0] == 0) {
            if (!matched[0].IsNull()) return out;
            matched[0] = gentx->GetHash().ToUint256();
        }
    }
    out.valid = true;
    out.ids = matched;
    out.positions = positions;
    return out;
}

// The format object picks the plain or the witness form, and wrapping the proof in it passes that
// choice on to the serialization.
template <typename T>
std::vector<unsigned char> WithFormat(const MerkleProofFormat& fmt, const T& proof)
{
    DataStream s;
    s << fmt(proof);
    return Bytes(s);
}

// Also checks that nothing is left over, so a form that reads fewer fields than were written is
// noticed.
MerkleProofBlock ReadProof(const MerkleProofFormat& fmt, const std::vector<unsigned char>& bytes)
{
    DataStream s{bytes};
    MerkleProofBlock proof;
    s >> fmt(proof);
    EXPECT_TRUE(s.empty());
    return proof;
}

TEST(MerkleProofBlockTest, PlainProofOfRequestedTransactions)
{
    // Runs with both header forms, as the proof has to carry either one whole for the receiver to
    // recompute the block's hash.
    for (bool v2 : {false, true}) {
        SCOPED_TRACE(v2);
        const CBlock block = MakeBlock(11, Commitment::ONE, v2);
        std::set<Txid> ids = IdsOf(block, {2, 5, 10});
        ids.insert(Txid::FromUint256(Leaf(424242))); // not in the block: ignored
        const MerkleProofBlock proof{block, ids, /*witness=*/false};
        // Equal hashes show that all the header fields covered by the hash were taken over,
        // without comparing them one by one.
        EXPECT_EQ(proof.header.GetHash(), block.GetHash());
        EXPECT_FALSE(proof.m_gentx);
        EXPECT_FALSE(proof.coinbase_matched);
        EXPECT_EQ(proof.witness_tree.total_transactions, 0U);
        EXPECT_TRUE(proof.matched_txs.empty()); // only filter matches are listed

        // Plain form: the header's wire form, then the tree.
        const std::vector<unsigned char> bytes = WithFormat(MERKLE_PROOF_PLAIN, proof);
        // The cast cuts the block down to its header, so that the transactions are not written as
        // well.
        std::vector<unsigned char> expected = ToBytes(static_cast<const CBlockHeader&>(block));
        EXPECT_EQ(expected.size(), v2 ? 164U : 80U);
        const std::vector<unsigned char> tree_bytes = ToBytes(proof.tx_tree);
        expected.insert(expected.end(), tree_bytes.begin(), tree_bytes.end());
        EXPECT_EQ(bytes, expected);

        MerkleProofBlock read = ReadProof(MERKLE_PROOF_PLAIN, bytes);
        EXPECT_EQ(read.header.GetHash(), block.GetHash());
        EXPECT_FALSE(read.m_gentx);
        EXPECT_EQ(WithFormat(MERKLE_PROOF_PLAIN, read), bytes);

        std::vector<uint256> matched;
        std::vector<uint32_t> positions;
        // Checks the proof as a receiver would, against the root in the header that came with it.
        // The foreign id from above must leave no trace in the positions.
        EXPECT_EQ(read.tx_tree.ExtractMatches(matched, positions), read.header.hashMerkleRoot);
        EXPECT_EQ(positions, (std::vector<uint32_t>{2, 5, 10}));
        EXPECT_EQ(matched, (std::vector<uint256>{block.vtx[2]->GetHash().ToUint256(), block.vtx[5]->GetHash().ToUint256(),
                                                 block.vtx[10]->GetHash().ToUint256()}));
    }
}

TEST(MerkleProofBlockTest, WitnessProofWithCommitment)
{
    for (Commitment kind : {Commitment::ONE, Commitment::TWO}) {
        // Nine transactions, so the last one has no sibling on the lower levels of the tree, and
        // position 8 proves exactly that one.
        const CBlock block = MakeBlock(9, kind);
        for (bool with_coinbase : {false, true}) {
            SCOPED_TRACE(with_coinbase);
            const std::set<Txid> ids = with_coinbase ? IdsOf(block, {0, 3, 8}) : IdsOf(block, {3, 8});
            const MerkleProofBlock proof{block, ids, /*witness=*/true};
            EXPECT_EQ(proof.m_gentx, block.vtx[0]); // shared, not copied
            // Tells whether the coinbase was asked for. The proof includes the coinbase either
            // way, so its presence alone does not answer that.
            EXPECT_EQ(proof.coinbase_matched, with_coinbase);
            EXPECT_EQ(proof.witness_tree.total_transactions, 9U);

            // Marker, header, txid tree, coinbase with witness, witness tree.
            const std::vector<unsigned char> bytes = WithFormat(MERKLE_PROOF_WITH_WITNESS, proof);
            // The marker is the number fffffffe in little-endian order and announces a witness
            // tree after the coinbase. The form without one starts with ff ff ff ff.
            std::vector<unsigned char> expected{0xfe, 0xff, 0xff, 0xff};
            for (const auto& part : {ToBytes(static_cast<const CBlockHeader&>(block)), ToBytes(proof.tx_tree),
                                     ToBytes(TX_WITH_WITNESS(*block.vtx[0])), ToBytes(proof.witness_tree)}) {
                expected.insert(expected.end(), part.begin(), part.end());
            }
            EXPECT_EQ(bytes, expected);

            const MerkleProofBlock read = ReadProof(MERKLE_PROOF_WITH_WITNESS, bytes);
            ASSERT_TRUE(read.m_gentx);
            EXPECT_EQ(*read.m_gentx, *block.vtx[0]);
            // With a witness tree the request can be read from that tree's position 0, so the flag
            // is not written and keeps its default after reading.
            EXPECT_FALSE(read.coinbase_matched); // only carried when there is no witness tree
            EXPECT_EQ(WithFormat(MERKLE_PROOF_WITH_WITNESS, read), bytes);

            // The txid tree proves the coinbase alone.
            MerkleProofBlock copy = read;
            std::vector<uint256> matched;
            std::vector<uint32_t> positions;
            EXPECT_EQ(copy.tx_tree.ExtractMatches(matched, positions), block.hashMerkleRoot);
            // The requested transactions are proven in the witness tree. The first tree has to
            // prove just the coinbase, which holds the commitment.
            EXPECT_EQ(positions, (std::vector<uint32_t>{0}));

            const WitnessProofResult result = VerifyWitnessProof(read);
            ASSERT_TRUE(result.valid);
            std::vector<uint256> want_ids;
            std::vector<uint32_t> want_positions;
            if (with_coinbase) {
                want_ids.push_back(block.vtx[0]->GetHash().ToUint256());
                want_positions.push_back(0);
            }
            for (uint32_t p : {3U, 8U}) {
                // The expected ids are witness ids here, as opposed to the coinbase, which is
                // reported by its ordinary id. For position 8 the two are equal, since it has no
                // witness data.
                want_ids.push_back(block.vtx[p]->GetWitnessTxid().ToUint256());
                want_positions.push_back(p);
            }
            EXPECT_EQ(result.ids, want_ids);
            EXPECT_EQ(result.positions, want_positions);
            // The transactions with witness data really have witness ids of their own.
            EXPECT_NE(block.vtx[3]->GetWitnessTxid().ToUint256(), block.vtx[3]->GetHash().ToUint256());

            // A witness tree taken from another block no longer matches the commitment.
            MerkleProofBlock tampered = read;
            // The replacement is a well-formed tree of the same size with all leaves matched, so
            // its own extraction succeeds. What has to fail is the comparison with the commitment.
            tampered.witness_tree = PartialMerkleTree{Leaves(9), std::vector<bool>(9, true)};
            EXPECT_FALSE(VerifyWitnessProof(tampered).valid);
        }
    }
}

TEST(MerkleProofBlockTest, WitnessProofWithoutCommitment)
{
    // A commitment that is one byte short must be treated exactly like none at all, in the builder
    // of the proof and in the verifier.
    for (Commitment kind : {Commitment::NONE, Commitment::SHORT}) {
        const CBlock block = MakeBlock(6, kind);
        for (bool with_coinbase : {false, true}) {
            SCOPED_TRACE(with_coinbase);
            const std::set<Txid> ids = with_coinbase ? IdsOf(block, {0, 4}) : IdsOf(block, {4});
            const MerkleProofBlock proof{block, ids, /*witness=*/true};
            EXPECT_EQ(proof.witness_tree.total_transactions, 0U);
            EXPECT_EQ(proof.coinbase_matched, with_coinbase);

            // Marker, header, txid tree, coinbase, then the coinbase-requested flag.
            const std::vector<unsigned char> bytes = WithFormat(MERKLE_PROOF_WITH_WITNESS, proof);
            std::vector<unsigned char> expected{0xff, 0xff, 0xff, 0xff};
            for (const auto& part : {ToBytes(static_cast<const CBlockHeader&>(block)), ToBytes(proof.tx_tree),
                                     ToBytes(TX_WITH_WITNESS(*block.vtx[0]))}) {
                expected.insert(expected.end(), part.begin(), part.end());
            }
            // The flag is the last byte of this form. The first tree contains the coinbase in both
            // cases, so the receiver could not tell otherwise whether it was asked for.
            expected.push_back(with_coinbase ? 1 : 0);
            EXPECT_EQ(bytes, expected);

            MerkleProofBlock read = ReadProof(MERKLE_PROOF_WITH_WITNESS, bytes);
            EXPECT_EQ(read.coinbase_matched, with_coinbase);
            EXPECT_EQ(read.witness_tree.total_transactions, 0U);
            EXPECT_EQ(WithFormat(MERKLE_PROOF_WITH_WITNESS, read), bytes);

            // The txid tree proves the coinbase and the requested transaction.
            std::vector<uint256> matched;
            std::vector<uint32_t> positions;
            MerkleProofBlock copy = read;
            EXPECT_EQ(copy.tx_tree.ExtractMatches(matched, positions), block.hashMerkleRoot);
            // With no witness tree to hold them, the coinbase and the requested transaction are
            // both proven here, whether or not the coinbase was requested.
            EXPECT_EQ(positions, (std::vector<uint32_t>{0, 4}));

            const WitnessProofResult result = VerifyWitnessProof(read);
            ASSERT_TRUE(result.valid);
            // Position 0 is dropped for a caller who did not ask for it. Both runs start from the
            // same two proven positions and differ through the flag alone.
            EXPECT_EQ(result.positions, with_coinbase ? (std::vector<uint32_t>{0, 4}) : (std::vector<uint32_t>{4}));
        }
    }

    // Any non-zero flag byte reads as true.
    const CBlock block = MakeBlock(3, Commitment::NONE);
    // No ids are requested, so the last byte is 0 before it is overwritten.
    std::vector<unsigned char> bytes = WithFormat(MERKLE_PROOF_WITH_WITNESS, MerkleProofBlock{block, std::set<Txid>{}, true});
    bytes.back() = 0x02;
    EXPECT_TRUE(ReadProof(MERKLE_PROOF_WITH_WITNESS, bytes).coinbase_matched);
}

TEST(MerkleProofBlockTest, SingleTransactionBlock)
{
    const CBlock block = MakeBlock(1, Commitment::NONE);
    const MerkleProofBlock proof{block, IdsOf(block, {0}), false};
    // The smallest tree: the root is the only leaf, so one flag bit and one hash hold the whole
    // proof.
    EXPECT_EQ(proof.tx_tree.flag_bits, std::vector<bool>{true});
    EXPECT_EQ(proof.tx_tree.hashes, std::vector<uint256>{block.vtx[0]->GetHash().ToUint256()});

    const MerkleProofBlock none{block, std::set<Txid>{}, false};
    EXPECT_EQ(none.tx_tree.flag_bits, std::vector<bool>{false});
    // The unmatched tree stores the root, which for a single transaction is that transaction's id.
    // The hash is the same as above, and only the flag bit tells that nothing was matched.
    EXPECT_EQ(none.tx_tree.hashes, std::vector<uint256>{block.hashMerkleRoot});

    // The witness form always proves the coinbase.
    const MerkleProofBlock witness{block, std::set<Txid>{}, true};
    EXPECT_EQ(witness.tx_tree.flag_bits, std::vector<bool>{true});
    // The coinbase is matched in the tree but was not requested, and this field records the
    // request.
    EXPECT_FALSE(witness.coinbase_matched);
}

TEST(MerkleProofBlockTest, ReadingReplacesEarlierContents)
{
    const CBlock block = MakeBlock(5, Commitment::ONE);
    // Starts with a proof that has a coinbase and a witness tree, the two parts the plain form
    // does not carry.
    MerkleProofBlock proof{block, IdsOf(block, {1}), true};
    ASSERT_TRUE(proof.m_gentx);
    ASSERT_NE(proof.witness_tree.total_transactions, 0U);

    const MerkleProofBlock plain{block, IdsOf(block, {2}), false};
    DataStream s{WithFormat(MERKLE_PROOF_PLAIN, plain)};
    s >> MERKLE_PROOF_PLAIN(proof);
    // The plain form has no bytes for these parts, so the reader has to reset them itself. A
    // coinbase left from the earlier proof would also break the plain write below, which demands
    // that there is none.
    EXPECT_FALSE(proof.m_gentx);
    EXPECT_EQ(proof.witness_tree.total_transactions, 0U);
    EXPECT_EQ(WithFormat(MERKLE_PROOF_PLAIN, proof), WithFormat(MERKLE_PROOF_PLAIN, plain));
}

TEST(MerkleProofBlockTest, TruncatedProofsFail)
{
    const CBlock block = MakeBlock(7, Commitment::ONE);
    for (const MerkleProofFormat& fmt : {MERKLE_PROOF_PLAIN, MERKLE_PROOF_WITH_WITNESS}) {
        const std::vector<unsigned char> bytes = WithFormat(fmt, MerkleProofBlock{block, IdsOf(block, {3}), fmt.with_witness});
        // Cuts at the start, within the first four bytes, further into the header, halfway, and
        // one byte before the end. The last cut shows that even the final byte is demanded, in
        // both forms.
        for (size_t len : {size_t{0}, size_t{3}, size_t{50}, bytes.size() / 2, bytes.size() - 1}) {
            DataStream s{std::span<const unsigned char>{bytes}.first(len)};
            MerkleProofBlock proof;
            EXPECT_THROW(s >> fmt(proof), std::ios_base::failure) << len;
        }
    }
}

TEST(MerkleProofBlockDeathTest, FormMustMatchCoinbase)
{
    const CBlock block = MakeBlock(3, Commitment::NONE);
    const MerkleProofBlock witness{block, std::set<Txid>{}, true};
    const MerkleProofBlock plain{block, std::set<Txid>{}, false};
    // A proof with a coinbase cannot be written in the plain form, which has no place for it, and
    // the witness form cannot do without one. A mismatch ends the process, and the pattern looks
    // for the failed condition in its message, with the dots escaped.
    EXPECT_DEATH(WithFormat(MERKLE_PROOF_PLAIN, witness), "!obj\\.m_gentx");
    EXPECT_DEATH(WithFormat(MERKLE_PROOF_WITH_WITNESS, plain), "obj\\.m_gentx");
}

} // namespace
