// Paints the page's backdrop picture (ui/heroi.jpg): a frozen northern range under an aurora,
// with a citadel of spires on the far peak. Drawn procedurally on a canvas in Chromium, so the
// picture is our own and can be remade: node scripts/make-backdrop.mjs
import { writeFileSync } from 'node:fs';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { createRequire } from 'node:module';

const root = join(dirname(fileURLToPath(import.meta.url)), '..');
const require = createRequire(join(root, 'tests/e2e/package.json'));
const { chromium } = require('playwright-core');

function paint([W, H]) {
  let seed = 20240915;
  const rnd = () => ((seed = (seed * 1664525 + 1013904223) >>> 0) / 4294967296);
  const c = document.createElement('canvas');
  c.width = W; c.height = H;
  const g = c.getContext('2d');

  // Sky: deep navy falling to a cold glow at the horizon.
  let sky = g.createLinearGradient(0, 0, 0, H * 0.72);
  sky.addColorStop(0, '#03060f');
  sky.addColorStop(0.45, '#0a1630');
  sky.addColorStop(0.8, '#1a2c52');
  sky.addColorStop(1, '#2c4470');
  g.fillStyle = sky; g.fillRect(0, 0, W, H);

  // Stars, denser and brighter towards the top.
  for (let i = 0; i < 900; i++) {
    const x = rnd() * W, y = Math.pow(rnd(), 1.6) * H * 0.62, r = rnd() * 1.3 + 0.2;
    g.globalAlpha = (1 - y / (H * 0.62)) * (0.35 + rnd() * 0.65);
    g.fillStyle = rnd() < 0.1 ? '#ffe9b8' : '#dfe8ff';
    g.beginPath(); g.arc(x, y, r, 0, Math.PI * 2); g.fill();
  }
  g.globalAlpha = 1;

  // Aurora: soft ribbons drifting across the upper sky.
  g.save();
  g.globalCompositeOperation = 'lighter';
  g.filter = 'blur(28px)';
  const ribbons = [['rgba(60,220,170,0.20)', 150, 0.004, 0], ['rgba(80,170,255,0.16)', 230, 0.003, 2],
                   ['rgba(150,110,255,0.10)', 110, 0.005, 4], ['rgba(70,240,200,0.12)', 300, 0.0025, 1]];
  for (const [color, base, freq, phase] of ribbons) {
    g.strokeStyle = color; g.lineWidth = 70;
    g.beginPath();
    for (let x = -100; x <= W + 100; x += 10) {
      const y = base + Math.sin(x * freq + phase) * 60 + Math.sin(x * freq * 2.7 + phase) * 22;
      x < -90 ? g.moveTo(x, y) : g.lineTo(x, y);
    }
    g.stroke();
  }
  g.restore();

  // Moon with a wide cold halo.
  const mx = W * 0.74, my = H * 0.2;
  let halo = g.createRadialGradient(mx, my, 10, mx, my, 320);
  halo.addColorStop(0, 'rgba(220,232,255,0.35)');
  halo.addColorStop(0.25, 'rgba(150,180,240,0.12)');
  halo.addColorStop(1, 'rgba(60,90,160,0)');
  g.fillStyle = halo; g.fillRect(0, 0, W, H);
  let moon = g.createRadialGradient(mx - 18, my - 16, 5, mx, my, 58);
  moon.addColorStop(0, '#fbfcff'); moon.addColorStop(1, '#b9c7e4');
  g.fillStyle = moon; g.beginPath(); g.arc(mx, my, 56, 0, Math.PI * 2); g.fill();
  g.fillStyle = 'rgba(120,140,185,0.25)';
  for (const [dx, dy, r] of [[-16, 8, 11], [14, -14, 8], [20, 18, 6], [-4, -24, 5]]) {
    g.beginPath(); g.arc(mx + dx, my + dy, r, 0, Math.PI * 2); g.fill();
  }

  // A ridge line: a row of peaks, roughened by midpoint displacement.
  function ridge(base, spread, count, extra = []) {
    let pts = [[-20, base + spread * 0.2]];
    for (let i = 1; i < count; i++) {
      const x = (i / count) * W + (rnd() - 0.5) * (W / count) * 0.6;
      pts.push([x, base - rnd() * spread]);
    }
    if (extra.length) {
      // Keep the random peaks clear of a hand-placed landform.
      const lo = Math.min(...extra.map(([x]) => x)), hi = Math.max(...extra.map(([x]) => x));
      pts = pts.filter(([x]) => x < lo - 40 || x > hi + 40);
    }
    pts.push([W + 20, base + spread * 0.2], ...extra);
    pts.sort((a, b) => a[0] - b[0]);
    for (let pass = 0, amp = spread * 0.45; pass < 6; pass++, amp *= 0.5) {
      const next = [];
      for (let i = 0; i < pts.length - 1; i++) {
        const [x1, y1] = pts[i], [x2, y2] = pts[i + 1];
        next.push(pts[i], [(x1 + x2) / 2 + (rnd() - 0.5) * (x2 - x1) * 0.3, (y1 + y2) / 2 + (rnd() - 0.5) * amp]);
      }
      next.push(pts[pts.length - 1]);
      pts = next;
    }
    return pts;
  }
  function fillRidge(pts, fill, dx = 0, dy = 0) {
    g.fillStyle = fill; g.beginPath(); g.moveTo(-40, H);
    for (const [x, y] of pts) g.lineTo(x + dx, y + dy);
    g.lineTo(W + 40, H); g.closePath(); g.fill();
  }
  // Snow-capped: pale at the highest peaks, fading into rock further down.
  function snowyRange(pts, snow, rock, depth) {
    const top = Math.min(...pts.map(([, y]) => y));
    const grad = g.createLinearGradient(0, top, 0, top + depth);
    grad.addColorStop(0, snow);
    grad.addColorStop(1, rock);
    fillRidge(pts, grad);
  }
  function fog(y, h, alpha) {
    const f = g.createLinearGradient(0, y - h, 0, y + h);
    f.addColorStop(0, 'rgba(150,175,220,0)');
    f.addColorStop(0.5, `rgba(150,175,220,${alpha})`);
    f.addColorStop(1, 'rgba(150,175,220,0)');
    g.fillStyle = f; g.fillRect(0, y - h, W, 2 * h);
  }

  const cx = W * 0.5, cy = H * 0.36;
  // The citadel: a crown of spires on the crag, lit by a few cold windows.
  const rock = '#17264a';
  g.fillStyle = rock;
  const spires = [[-70, 90, 9], [-48, 150, 11], [-26, 120, 8], [0, 230, 16], [24, 140, 10],
                  [46, 175, 12], [70, 100, 8], [92, 60, 7], [-92, 55, 7]];
  for (const [dx, h, w] of spires) {
    g.beginPath();
    g.moveTo(cx + dx - w, cy + 50);
    g.lineTo(cx + dx - w * 0.5, cy - h * 0.55);
    g.lineTo(cx + dx, cy - h);
    g.lineTo(cx + dx + w * 0.5, cy - h * 0.55);
    g.lineTo(cx + dx + w, cy + 50);
    g.fill();
  }
  g.beginPath();
  g.moveTo(cx - 115, cy + 60); g.lineTo(cx - 100, cy - 6); g.lineTo(cx + 100, cy - 6); g.lineTo(cx + 118, cy + 60);
  g.fill();
  g.save(); g.globalCompositeOperation = 'lighter';
  for (let i = 0; i < 30; i++) {
    const [dx, h] = spires[Math.floor(rnd() * spires.length)];
    const y = cy - rnd() * h * 0.5 + 10;
    g.fillStyle = rnd() < 0.3 ? 'rgba(255,210,140,0.9)' : 'rgba(130,220,255,0.85)';
    g.fillRect(cx + dx - 1.5 + (rnd() - 0.5) * 6, y, 2.2, 3.4);
  }
  let glow = g.createRadialGradient(cx, cy - 60, 5, cx, cy - 60, 220);
  glow.addColorStop(0, 'rgba(110,200,255,0.20)'); glow.addColorStop(1, 'rgba(110,200,255,0)');
  g.fillStyle = glow; g.fillRect(cx - 240, cy - 300, 480, 480);
  g.restore();

  // Far range, and the crag that carries the citadel.
  const far = ridge(H * 0.62, H * 0.2, 11, [[cx - 210, cy + 150], [cx - 125, cy + 56], [cx - 60, cy + 42], [cx, cy + 36], [cx + 60, cy + 42], [cx + 128, cy + 58], [cx + 215, cy + 150]]);
  snowyRange(far, '#4b6596', '#1a2a4a', H * 0.2);

  fog(H * 0.58, 70, 0.14);

  // Middle range, darker and nearer.
  const mid = ridge(H * 0.78, H * 0.2, 8);
  snowyRange(mid, '#3d5384', '#0f1a30', H * 0.16);
  fog(H * 0.76, 80, 0.12);

  // Near ridge with a pine forest.
  const near = ridge(H * 0.88, H * 0.07, 6);
  fillRidge(near, '#070d1a');
  g.fillStyle = '#050a14';
  for (let i = 0; i < 300; i++) {
    const x = rnd() * W;
    let y = H;
    for (const [px, py] of near) if (px >= x) { y = py; break; }
    const h = 18 + rnd() * 50, w = h * 0.3;
    g.beginPath(); g.moveTo(x, y - h); g.lineTo(x - w, y + 6); g.lineTo(x + w, y + 6); g.fill();
  }
  g.fillRect(0, H * 0.94, W, H * 0.06);

  // Drifting snow.
  g.save(); g.filter = 'blur(0.6px)';
  for (let i = 0; i < 420; i++) {
    g.globalAlpha = 0.25 + rnd() * 0.5;
    g.fillStyle = '#e8f0ff';
    g.beginPath(); g.arc(rnd() * W, rnd() * H, rnd() * 1.8 + 0.4, 0, Math.PI * 2); g.fill();
  }
  g.restore();

  // Vignette, heavier on the left where the page's text sits.
  let v = g.createRadialGradient(W * 0.62, H * 0.42, H * 0.25, W * 0.55, H * 0.5, W * 0.75);
  v.addColorStop(0, 'rgba(0,0,0,0)'); v.addColorStop(1, 'rgba(2,4,10,0.72)');
  g.fillStyle = v; g.fillRect(0, 0, W, H);
  let left = g.createLinearGradient(0, 0, W * 0.5, 0);
  left.addColorStop(0, 'rgba(3,6,14,0.55)'); left.addColorStop(1, 'rgba(3,6,14,0)');
  g.fillStyle = left; g.fillRect(0, 0, W, H);

  return [c.toDataURL('image/jpeg', 0.84), c.toDataURL('image/png')];
}

const browser = await chromium.launch({
  executablePath: process.env.CHROMIUM || '/usr/bin/chromium',
  args: ['--headless', '--no-sandbox', '--disable-gpu'],
});
const page = await browser.newPage();
const [jpeg, png] = await page.evaluate(paint, [1600, 1000]);
await browser.close();
const out = join(root, 'ui', 'heroi.jpg');
writeFileSync(out, Buffer.from(jpeg.split(',')[1], 'base64'));
console.log(`wrote ${out}`);
// A PNG copy for image viewers that take nothing else: node scripts/make-backdrop.mjs /tmp/x.png
if (process.argv[2]) writeFileSync(process.argv[2], Buffer.from(png.split(',')[1], 'base64'));
