#include <algorithm>
#include <cmath>

#include "npmle/steps.h"

namespace icsaddle {

namespace {

// Ascending order with NaN after every number, so that the sort is defined on any input.
bool endpoint_before(double a, double b) {
    if (std::isnan(a)) return false;
    if (std::isnan(b)) return true;
    return a < b;
}

// Index k of the distinct endpoint equal to v; -1 when there is none (NaN).
int endpoint_index(const std::vector<double>& endpoints, double v) {
    auto it = std::lower_bound(endpoints.begin(), endpoints.end(), v, endpoint_before);
    if (it == endpoints.end() || !(*it == v)) return -1;
    return static_cast<int>(it - endpoints.begin());
}

// The distinct values of left and right in ascending order into s.endpoints: the same set and
// order as a walk that keeps each value not equal to an earlier one, followed by a sort.
void distinct_endpoints(const double* left, const double* right, SupportSet* support) {
    SupportSet& s = *support;
    const int n = s.n;
    std::vector<double> values(left, left + n);
    values.insert(values.end(), right, right + n);
    std::sort(values.begin(), values.end(), endpoint_before);
    s.endpoints.clear();
    for (double v : values) {
        if (s.endpoints.empty() || !(s.endpoints.back() == v)) s.endpoints.push_back(v);
    }
}

// Each subject's endpoints among the distinct values, and the pair table and support intervals:
// a pair (s(k), s(k+1)) is one when s(k) is some subject's left, s(k+1) some subject's right
// endpoint.
void support_intervals(const double* left, const double* right, SupportSet* support) {
    SupportSet& s = *support;
    const int n = s.n;
    const int K = static_cast<int>(s.endpoints.size());
    std::vector<char> is_left(K, 0);
    std::vector<char> is_right(K, 0);
    s.endpoint_of_left.assign(n, -1);
    s.endpoint_of_right.assign(n, -1);
    for (int i = 0; i < n; ++i) {
        int kl = endpoint_index(s.endpoints, left[i]);
        int kr = endpoint_index(s.endpoints, right[i]);
        s.endpoint_of_left[i] = kl;
        s.endpoint_of_right[i] = kr;
        if (kl >= 0) is_left[kl] = 1;
        if (kr >= 0) is_right[kr] = 1;
    }

    const int rows = K - 1;
    s.pair_table.assign(3 * static_cast<size_t>(rows > 0 ? rows : 0), 0.0);
    s.support_left.clear();
    s.support_right.clear();
    int m = 0;
    for (int k = 0; k < rows; ++k) {
        s.pair_table[k + rows] = s.endpoints[k];
        s.pair_table[k + 2 * rows] = s.endpoints[k + 1];
        if (is_left[k] && is_right[k + 1]) {
            ++m;
            s.pair_table[k] = m;
            s.support_left.push_back(s.endpoints[k]);
            s.support_right.push_back(s.endpoints[k + 1]);
        }
    }
    s.support_count = m;
}

// Each subject's run: q(j) >= L(i) from the first such j on, p(j) <= R(i) up to the last such j;
// both sequences ascend, so the support intervals inside subject i's interval are contiguous.
void subject_runs(const double* left, const double* right, SupportSet* support) {
    SupportSet& s = *support;
    const int n = s.n;
    s.run_first.assign(n, 0);
    s.run_last.assign(n, -1);
    for (int i = 0; i < n; ++i) {
        if (std::isnan(left[i]) || std::isnan(right[i])) continue;
        int first = static_cast<int>(
            std::lower_bound(s.support_left.begin(), s.support_left.end(), left[i]) -
            s.support_left.begin());
        int last = static_cast<int>(
                       std::upper_bound(s.support_right.begin(), s.support_right.end(), right[i]) -
                       s.support_right.begin()) -
                   1;
        if (first <= last) {
            s.run_first[i] = first;
            s.run_last[i] = last;
        }
    }
}

// The distinct runs ordered by (first, last), each subject's run among them and the member
// runs in subject order: subjects sharing a run share den(i).
void distinct_runs(SupportSet* support) {
    SupportSet& s = *support;
    const int n = s.n;
    std::vector<int> order;
    for (int i = 0; i < n; ++i) {
        if (s.run_first[i] <= s.run_last[i]) order.push_back(i);
    }
    std::stable_sort(order.begin(), order.end(), [&s](int a, int b) {
        if (s.run_first[a] != s.run_first[b]) return s.run_first[a] < s.run_first[b];
        return s.run_last[a] < s.run_last[b];
    });
    s.subject_run.assign(n, -1);
    s.distinct_first.clear();
    s.distinct_last.clear();
    s.run_offset.assign(1, 0);
    for (int i : order) {
        int R = static_cast<int>(s.distinct_first.size());
        if (R == 0 || s.distinct_first[R - 1] != s.run_first[i] ||
            s.distinct_last[R - 1] != s.run_last[i]) {
            s.distinct_first.push_back(s.run_first[i]);
            s.distinct_last.push_back(s.run_last[i]);
            s.run_offset.push_back(s.run_offset.back() + s.run_last[i] - s.run_first[i] + 1);
            ++R;
        }
        s.subject_run[i] = R - 1;
    }
    s.member_run.clear();
    s.member_first.clear();
    std::vector<unsigned char> seen(s.distinct_first.size(), 0);
    for (int i = 0; i < n; ++i) {
        const int r = s.subject_run[i];
        if (r < 0) continue;
        s.member_run.push_back(r);
        s.member_first.push_back(seen[r] ? 0 : 1);
        seen[r] = 1;
    }
}

// The chains of the distinct starts, longest first (see SupportSet).
void run_chains(SupportSet* support) {
    SupportSet& s = *support;
    const int R = static_cast<int>(s.distinct_first.size());
    std::vector<int> chain_first, chain_length, chain_run_begin, chain_runs;
    for (int r = 0; r < R; ++r) {
        if (r == 0 || s.distinct_first[r] != s.distinct_first[r - 1]) {
            chain_first.push_back(s.distinct_first[r]);
            chain_length.push_back(0);
            chain_run_begin.push_back(r);
            chain_runs.push_back(0);
        }
        const int c = static_cast<int>(chain_first.size()) - 1;
        chain_length[c] = s.distinct_last[r] - s.distinct_first[r] + 1;
        ++chain_runs[c];
    }
    std::vector<int> by_length(chain_first.size());
    for (size_t c = 0; c < by_length.size(); ++c) by_length[c] = static_cast<int>(c);
    std::stable_sort(by_length.begin(), by_length.end(),
                     [&chain_length](int a, int b) { return chain_length[a] > chain_length[b]; });
    s.chain_first.clear();
    s.chain_length.clear();
    s.chain_run_begin.clear();
    s.chain_runs.clear();
    for (int c : by_length) {
        s.chain_first.push_back(chain_first[c]);
        s.chain_length.push_back(chain_length[c]);
        s.chain_run_begin.push_back(chain_run_begin[c]);
        s.chain_runs.push_back(chain_runs[c]);
    }
}

// The groups of RUN_SUM_LANES consecutive starts (see SupportSet); the runs are ordered by start,
// so each group's runs are consecutive.
void run_lanes(SupportSet* support) {
    SupportSet& s = *support;
    const int R = static_cast<int>(s.distinct_first.size());
    s.lane_start.clear();
    s.lane_run_begin.assign(1, 0);
    s.lane_stop_begin.assign(1, 0);
    s.lane_stop.clear();
    s.run_stop.assign(R, 0);
    s.run_sum_at.assign(R, 0);
    for (int r = 0; r < R;) {
        const int g = s.distinct_first[r] - s.distinct_first[r] % RUN_SUM_LANES;
        const int begin = r;
        std::vector<int> steps;
        for (; r < R && s.distinct_first[r] < g + RUN_SUM_LANES; ++r) {
            steps.push_back(s.distinct_last[r] - s.distinct_first[r]);
        }
        std::sort(steps.begin(), steps.end());
        steps.erase(std::unique(steps.begin(), steps.end()), steps.end());
        for (int u = begin; u < r; ++u) {
            s.run_stop[u] =
                static_cast<int>(std::lower_bound(steps.begin(), steps.end(),
                                                  s.distinct_last[u] - s.distinct_first[u]) -
                                 steps.begin());
            s.run_sum_at[u] = s.run_stop[u] * RUN_SUM_LANES + (s.distinct_first[u] - g);
        }
        s.lane_start.push_back(g);
        s.lane_run_begin.push_back(r);
        s.lane_stop.insert(s.lane_stop.end(), steps.begin(), steps.end());
        s.lane_stop_begin.push_back(static_cast<int>(s.lane_stop.size()));
    }
}

// Edges of the runs for the gradient and curvature sums, in subject order per j.
void run_edges(SupportSet* support) {
    SupportSet& s = *support;
    const int n = s.n;
    const int m = s.support_count;
    const int gradients = m > 0 ? m - 1 : 0;
    std::vector<int> count(gradients + 1, 0);
    for (int i = 0; i < n; ++i) {
        if (s.subject_run[i] < 0) continue;
        if (s.run_last[i] < gradients) ++count[s.run_last[i]];
        if (s.run_first[i] > 0) ++count[s.run_first[i] - 1];
    }
    s.edge_start.assign(gradients + 1, 0);
    for (int j = 0; j < gradients; ++j) s.edge_start[j + 1] = s.edge_start[j] + count[j];
    s.edge_run.assign(s.edge_start[gradients], 0);
    s.edge_difference.assign(s.edge_start[gradients], 0.0);
    std::vector<int> fill(s.edge_start.begin(), s.edge_start.end());
    for (int i = 0; i < n; ++i) {
        if (s.subject_run[i] < 0) continue;
        if (s.run_last[i] < gradients) {
            int e = fill[s.run_last[i]]++;
            s.edge_run[e] = s.subject_run[i];
            s.edge_difference[e] = 1.0;
        }
        if (s.run_first[i] > 0) {
            int e = fill[s.run_first[i] - 1]++;
            s.edge_run[e] = s.subject_run[i];
            s.edge_difference[e] = -1.0;
        }
    }
}

}  // namespace

void BUILD_SUPPORT(int n, const double* left, const double* right, SupportSet* support) {
    support->n = n;
    distinct_endpoints(left, right, support);
    support_intervals(left, right, support);
    subject_runs(left, right, support);
    distinct_runs(support);
    run_chains(support);
    run_lanes(support);
    run_edges(support);
}

}  // namespace icsaddle
