#!/usr/bin/env python3
"""The node naming's Grafana dashboard is what scripts/grafana-node-dashboard
makes of the default one, and the script refuses a family it has no word on.

Usage: test_grafana_node_dashboard.py SOURCE_DIR
"""
import copy
import json
import pathlib
import runpy
import sys
import types
import unittest

SOURCE = pathlib.Path(sys.argv.pop(1) if len(sys.argv) > 1 else ".").resolve()


def load_generator():
    # The script's functions, without running it as a command.
    return types.SimpleNamespace(**runpy.run_path(str(SOURCE / "scripts/grafana-node-dashboard")))


GENERATOR = load_generator()
DEFAULT = json.loads((SOURCE / "packaging/grafana/vistrel-dashboard.json").read_text("utf-8"))


def panel_with(*exprs):
    return {"id": 99, "type": "timeseries", "title": "made up",
            "targets": [{"refId": chr(ord("A") + i), "expr": e,
                         "legendFormat": "{{instance}} {{sensor}}"} for i, e in enumerate(exprs)]}


class NodeDashboard(unittest.TestCase):
    def test_committed_variant_is_up_to_date(self):
        committed = (SOURCE / "packaging/grafana/vistrel-node-dashboard.json").read_text("utf-8")
        self.assertEqual(committed, GENERATOR.variant(DEFAULT),
                         "run scripts/grafana-node-dashboard after changing the default dashboard")

    def test_family_without_a_word_is_refused(self):
        dashboard = copy.deepcopy(DEFAULT)
        dashboard["panels"].append(panel_with('vistrel_made_up_bytes{job=~"$job",instance=~"$host"}'))
        with self.assertRaises(SystemExit) as refused:
            GENERATOR.variant(dashboard)
        self.assertIn("vistrel_made_up_bytes", str(refused.exception))

    def test_one_query_for_several_keeps_letters_and_filters(self):
        matchers = '{job=~"$job",instance=~"$host"}'
        dashboard = copy.deepcopy(DEFAULT)
        dashboard["panels"] = [panel_with(
            "vistrel_sensor_power_watts" + matchers,
            "vistrel_temperature_celsius" + matchers,
            "vistrel_swap_used_bytes%s / vistrel_swap_total_bytes%s" % (matchers, matchers))]
        targets = json.loads(GENERATOR.variant(dashboard))["panels"][0]["targets"]
        self.assertEqual([t["refId"] for t in targets], ["A", "B", "C", "D"])
        self.assertEqual([t["expr"] for t in targets], [
            "node_hwmon_power_average_watt" + matchers,
            "node_hwmon_power_watt" + matchers,
            "node_hwmon_temp_celsius" + matchers,
            "(node_memory_SwapTotal_bytes%s - node_memory_SwapFree_bytes%s) / "
            "node_memory_SwapTotal_bytes%s" % (matchers, matchers, matchers)])
        # hwmon's sensors are told apart by chip and sensor.
        self.assertEqual(targets[2]["legendFormat"], "{{instance}} {{chip}} {{sensor}}")


if __name__ == "__main__":
    unittest.main()
