// Reading cluster URLs: what is taken and how, and the sentence for what is refused.
#include "app/cluster/ClusterUrl.h"

#include <gtest/gtest.h>

namespace cluster {
namespace {

struct Accepted {
    const char* url;
    bool tls;
    std::vector<Member> members;
    const char* prefix;
};

TEST(ClusterUrl, ReadsMembersPortsAndPrefix) {
    const Accepted cases[] = {
        {"etcd://10.0.0.1:2379/orvane", false, {{"10.0.0.1", 2379}}, "orvane"},
        {"etcds://a.example.com:2379,b.example.com:12379,c.example.com/orvane/site-1",
         true,
         {{"a.example.com", 2379}, {"b.example.com", 12379}, {"c.example.com", 2379}},
         "orvane/site-1"},
        // The scheme is read without regard to case; an IPv6 member loses its brackets.
        {"ETCD://[::1]:23790,[2001:db8::7]/o_1.x",
         false,
         {{"::1", 23790}, {"2001:db8::7", 2379}},
         "o_1.x"},
        {"etcd://localhost:1/a/b/c", false, {{"localhost", 1}}, "a/b/c"},
        {"etcd://h:65535/p", false, {{"h", 65535}}, "p"},
    };
    for (const Accepted& c : cases) {
        SCOPED_TRACE(c.url);
        ClusterUrl url;
        std::string error;
        ASSERT_TRUE(ParseClusterUrl(c.url, url, error)) << error;
        EXPECT_EQ(url.tls, c.tls);
        EXPECT_EQ(url.members, c.members);
        EXPECT_EQ(url.prefix, c.prefix);
        EXPECT_EQ(url.KeyRoot(), "/" + std::string(c.prefix) + "/");
    }
}

struct Refused {
    const char* url;
    const char* sentence; // a part of the error that says what is wrong
};

TEST(ClusterUrl, RefusesWithASentenceThatSaysWhy) {
    const Refused cases[] = {
        {"", "The cluster URL is empty"},
        {"http://10.0.0.1:2379/orvane", "must be an etcd:// or etcds:// URL"},
        {"10.0.0.1:2379/orvane", "must be an etcd:// or etcds:// URL"},
        {"etcd:///orvane", "names no etcd member"},
        {"etcd://10.0.0.1:2379", "names no prefix"},
        {"etcd://10.0.0.1:2379/", "names no prefix"},
        {"etcd://10.0.0.1:2379/a//b", "separated by single slashes"},
        {"etcd://10.0.0.1:2379/a/", "separated by single slashes"},
        {"etcd://10.0.0.1:2379/a/../b", "separated by single slashes"},
        {"etcd://10.0.0.1:2379/a b", "spaces or control characters"},
        {"etcd://10.0.0.1:2379/a\tb", "spaces or control characters"},
        {"etcd://10.0.0.1:2379/a%2Fb", "separated by single slashes"},
        {"etcd://user:secret@10.0.0.1:2379/orvane", "--cluster-user"},
        {"etcd://10.0.0.1:2379/orvane?x=1", "query or a fragment"},
        {"etcd://10.0.0.1:2379/orvane#top", "query or a fragment"},
        {"etcd://10.0.0.1:0/orvane", "must be a number from 1 to 65535"},
        {"etcd://10.0.0.1:65536/orvane", "must be a number from 1 to 65535"},
        {"etcd://10.0.0.1:23x9/orvane", "must be a number from 1 to 65535"},
        {"etcd://10.0.0.1:/orvane", "must be a number from 1 to 65535"},
        {"etcd://a,,b/orvane", "empty member between its commas"},
        {"etcd://a,/orvane", "empty member between its commas"},
        {"etcd://a:2379,a/orvane", "names the member a:2379 twice"},
        {"etcd://:2379/orvane", "names no host"},
        {"etcd://-bad-.example.com/orvane", "is not a host name or address"},
        {"etcd://::1:2379/orvane", "IPv6 address goes in brackets"},
        {"etcd://[::1/orvane", "does not close it"},
        {"etcd://[1.2.3]:2379/orvane", "is not an IPv6 address"},
        {"etcd://[::1]x/orvane", "other than a port"},
        {"etcd://a,b,c,d,e,f,g,h,i,j/orvane", "more than 9 members"},
    };
    for (const Refused& c : cases) {
        SCOPED_TRACE(c.url);
        ClusterUrl url;
        url.prefix = "left over";
        std::string error;
        ASSERT_FALSE(ParseClusterUrl(c.url, url, error));
        EXPECT_NE(error.find(c.sentence), std::string::npos) << error;
        EXPECT_TRUE(url.members.empty() && url.prefix.empty()) << "a refused URL leaves nothing";
        EXPECT_EQ(error.find("secret"), std::string::npos) << "a password is never repeated";
    }
}

TEST(ClusterUrl, NamesMembersAsRequestsReachThem) {
    EXPECT_EQ(MemberName({"10.0.0.1", 2379}), "10.0.0.1:2379");
    EXPECT_EQ(MemberName({"::1", 23790}), "[::1]:23790");
    EXPECT_EQ(MemberOrigin({"etcd.example.com", 2379}, false), "http://etcd.example.com:2379");
    EXPECT_EQ(MemberOrigin({"::1", 23790}, true), "https://[::1]:23790");
}

} // namespace
} // namespace cluster
